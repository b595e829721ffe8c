#include "platform/thread_start_hook.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// The hook hands each new thread its starter's label: what a thread sees in
// `t_label` is what its starter had. Labels are string literals, so the
// thread_local is a plain pointer and needs no destructor.
thread_local const char* t_label = nullptr;
std::atomic<int> g_captured{0};
std::atomic<int> g_adopted{0};
std::atomic<int> g_discarded{0};

void* capture_label() {
    if (t_label == nullptr) return nullptr;
    ++g_captured;
    return const_cast<char*>(t_label);
}
void adopt_label(void* context) {
    ++g_adopted;
    t_label = static_cast<const char*>(context);
}
void discard_label(void*) { ++g_discarded; }

TEST(ThreadStartHook, StandardLibraryThreadsRunTheHook) {
    platform::ThreadStartHook hook;
    hook.capture = &capture_label;
    hook.adopt = &adopt_label;
    hook.discard = &discard_label;
    ASSERT_TRUE(platform::install_thread_start_hook(hook)) << "thread creation cannot be intercepted here";

    t_label = "test body";
    std::string seen_by_thread;
    std::string seen_by_grandchild;
    std::thread([&] {
        seen_by_thread = t_label;
        std::jthread([&] { seen_by_grandchild = t_label; }).join();
    }).join();
    EXPECT_EQ(seen_by_thread, "test body");
    EXPECT_EQ(seen_by_grandchild, "test body");
    EXPECT_EQ(g_captured.load(), 2);
    EXPECT_EQ(g_adopted.load(), 2);

    // Nothing to hand over: the thread starts as it always did.
    t_label = nullptr;
    std::string seen_without;
    std::thread([&] { seen_without = t_label == nullptr ? "nothing" : t_label; }).join();
    EXPECT_EQ(seen_without, "nothing");
    EXPECT_EQ(g_captured.load(), 2);
    EXPECT_EQ(g_adopted.load(), 2);
    EXPECT_EQ(g_discarded.load(), 0);
}

}  // namespace
