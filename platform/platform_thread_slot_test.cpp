/*
 * Checks platform::ThreadSlot, a per-thread pointer slot that calls a release function when a
 * thread ends while its value is non-null. Each test runs the same body on a std::thread and on a
 * platform::start_thread thread. The body sets values through the one shared slot(). The test then
 * reads what release_text recorded. release_text runs on the ending thread, so it records under
 * g_mutex, and take_released drains that record between cases. It copies the string before
 * deleting it, so storage freed too early shows up as wrong text.
 */
#include "platform/thread_slot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.hpp"

namespace {

// The text that every released value must still hold when release_text reads it.
const char* const kIntact = "still intact when released";

// What the release function saw: each value's address and whether the
// value was still whole.
struct Released {
    // The address lets a test match a released value to the exact pointer its thread set.
    const void* address;
    std::string text;
};

std::mutex g_mutex;
std::vector<Released> g_released;

// Once set, the slot owns the value: this function copies its text under the lock and then deletes
// it.
void release_text(void* value) {
    auto* text = static_cast<std::string*>(value);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_released.push_back({value, *text});
    }
    delete text;
}

std::vector<Released> take_released() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Swapping in an empty vector drains the record, so each check sees only the releases since
    // the last take.
    return std::exchange(g_released, {});
}

platform::ThreadSlot& slot() {
    // A function-local static, so the slot is created once, on first use, with release_text as its
    // release function.
    static platform::ThreadSlot made(&release_text);
    return made;
}

// Runs `body` on a new thread of one kind and waits for that thread to end.
struct ThreadKind {
    const char* name;
    std::function<void(std::function<void()>)> run;
};

const ThreadKind kThreadKinds[] = {
    {"std::thread", [](std::function<void()> body) { std::thread(std::move(body)).join(); }},
    {"platform::start_thread",
     [](std::function<void()> body) {
         // A 64 KiB stack is asked for, which is small but enough for this body.
         platform::Result<platform::Thread> thread = platform::start_thread(64 * 1024, std::move(body));
         ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
         thread.value().join();
     }},
};

TEST(ThreadSlot, EachThreadHasItsOwnValueAndItIsReleasedWholeOnceItsThreadEnds) {
    for (const ThreadKind& kind : kThreadKinds) {
        SCOPED_TRACE(kind.name);
        (void)take_released();
        auto* mine = new std::string("main's own");
        ASSERT_TRUE(slot().set(mine));
        const void* theirs = nullptr;
        // Starts non-null, so a get() that never ran cannot pass as the expected nullptr.
        const void* seen_at_start = &theirs;
        kind.run([&] {
            seen_at_start = slot().get();
            auto* value = new std::string(kIntact);
            theirs = value;
            // If set fails, the slot does not own the value, and the body must free it itself.
            if (!slot().set(value)) delete value;
            // Memory freed at the end of the thread is handed out again
            // here, so a value whose storage went first would not survive.
            std::vector<std::string> churn(64, std::string(40, 'x'));
        });
        EXPECT_EQ(seen_at_start, nullptr) << "a new thread starts without a value";
        const std::vector<Released> released = take_released();
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0].address, theirs);
        EXPECT_EQ(released[0].text, kIntact);
        EXPECT_EQ(slot().get(), mine) << "the other thread's value did not touch this one's";
        // Main's value is cleared before it is deleted, so this thread's slot never holds a freed
        // pointer.
        ASSERT_TRUE(slot().set(nullptr));
        delete mine;
    }
}

TEST(ThreadSlot, AThreadThatClearedItsValueReleasesNothing) {
    for (const ThreadKind& kind : kThreadKinds) {
        SCOPED_TRACE(kind.name);
        (void)take_released();
        kind.run([] {
            auto* value = new std::string(kIntact);
            ASSERT_TRUE(slot().set(value));
            // Setting null hands ownership back to the body, which deletes the value, so the
            // thread's end releases nothing.
            ASSERT_TRUE(slot().set(nullptr));
            delete value;
        });
        EXPECT_TRUE(take_released().empty());
    }
}

}  // namespace
