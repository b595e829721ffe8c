// Threads started through the platform layer, with a chosen stack size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Uses about `depth` KiB of stack: every level keeps a 1 KiB frame alive
// until the levels below it have returned.
std::size_t recurse(std::size_t depth);
std::size_t (*volatile recurse_through)(std::size_t) = &recurse;

std::size_t recurse(std::size_t depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth & 0x7F);
    frame[sizeof frame - 1] = 1;
    if (depth == 0) return static_cast<std::size_t>(frame[0]);
    return recurse_through(depth - 1) + static_cast<std::size_t>(frame[sizeof frame - 1]);
}

// Runs `body` on a thread with the given stack size and waits for it.
template <typename Body>
void run_on_thread(std::size_t stack_size, Body body) {
    platform::Result<platform::Thread> thread = platform::start_thread(stack_size, body);
    ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
    EXPECT_TRUE(thread.value().joinable());
    thread.value().join();
    EXPECT_FALSE(thread.value().joinable());
}

TEST(PlatformThread, TheDefaultStackIsTwoMebibytes) {
    EXPECT_EQ(platform::default_thread_stack_size(), 2 * kMiB);
}

// This must be the first test of the program that starts a thread: the C
// library may hand a new thread the cached stack of an ended thread that is
// somewhat larger than asked for, so sizes are checked from small to large.
TEST(PlatformThread, AThreadGetsTheStackSizeItAskedFor) {
    // The default size, and one that no platform picks by itself.
    for (const std::size_t size : {platform::default_thread_stack_size(), 3 * kMiB}) {
        std::optional<std::size_t> seen;
        run_on_thread(size, [&] { seen = platform::current_thread_stack_size(); });
        ASSERT_TRUE(seen.has_value());
        EXPECT_GE(*seen, size - 64 * 1024) << "asked for " << size;
        EXPECT_LE(*seen, size + 256 * 1024) << "asked for " << size;
    }
}

TEST(PlatformThread, ADefaultStackHasRoomForAMebibyteOfFrames) {
    std::size_t result = 0;
    run_on_thread(platform::default_thread_stack_size(), [&] { result = recurse(1024); });
    EXPECT_EQ(result, 1024u);
}

TEST(PlatformThread, ATinyStackIsRaisedToThePlatformMinimum) {
    bool ran = false;
    run_on_thread(1, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(PlatformThread, JoinWaitsForTheBodyToEnd) {
    std::atomic<bool> finished{false};
    run_on_thread(platform::default_thread_stack_size(), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    EXPECT_TRUE(finished.load());
}

TEST(PlatformThread, ADroppedHandleLetsTheThreadRunOn) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool finished = false;
    {
        platform::Result<platform::Thread> thread =
            platform::start_thread(platform::default_thread_stack_size(), [&] {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return released; });
                finished = true;
                changed.notify_all();
            });
        ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
    }  // the handle is dropped while the thread waits
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
}

TEST(PlatformThread, MovingAHandleMovesTheThread) {
    std::atomic<bool> ran{false};
    platform::Result<platform::Thread> started =
        platform::start_thread(platform::default_thread_stack_size(), [&] { ran = true; });
    ASSERT_TRUE(started.is_ok());
    platform::Thread moved = std::move(started).value();
    EXPECT_TRUE(moved.joinable());
    platform::Thread target;
    target = std::move(moved);
    EXPECT_FALSE(moved.joinable());  // NOLINT(bugprone-use-after-move): the state after a move is the point
    ASSERT_TRUE(target.joinable());
    target.join();
    EXPECT_TRUE(ran.load());
}

// What the two threads of the test below tell each other.
struct EndSignals {
    std::mutex mutex;
    std::condition_variable changed;
    bool helper_in_destructors = false;
    bool starter_ending = false;
    bool helper_ended = false;
};
EndSignals g_end_signals;

// The helper's thread_local objects, destroyed in reverse order of
// construction when the helper ends.
struct WaitsForTheStarter {
    ~WaitsForTheStarter() {
        std::unique_lock<std::mutex> lock(g_end_signals.mutex);
        g_end_signals.helper_in_destructors = true;
        g_end_signals.changed.notify_all();
        g_end_signals.changed.wait(lock, [] { return g_end_signals.starter_ending; });
        lock.unlock();
        // Time for the starter to get into the system's end of a thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};
struct ReportsTheEnd {
    ~ReportsTheEnd() {
        std::lock_guard<std::mutex> lock(g_end_signals.mutex);
        g_end_signals.helper_ended = true;
        g_end_signals.changed.notify_all();
    }
};

// A thread of start_thread ends while a std::thread it started runs its
// thread_local destructors. In the mingw-w64 build both ends take the
// system's loader lock and the thread runtime's own lock: the std::thread
// holds the runtime's lock around those destructors and the C++ runtime
// takes the loader lock after each one, while a thread the runtime did not
// make holds the loader lock when the runtime's exit callback takes its lock.
// Such a starter deadlocked with its helper here.
TEST(PlatformThread, EndsWhileAStdThreadItStartedRunsItsThreadLocalDestructors) {
    platform::Result<platform::Thread> starter = platform::start_thread(platform::default_thread_stack_size(), [] {
        // Makes the starter known to the thread runtime, as joining or
        // comparing std::thread ids in a test does.
        (void)std::this_thread::get_id();
        std::thread helper([] {
            thread_local ReportsTheEnd last;
            thread_local WaitsForTheStarter first;
            (void)&last;
            (void)&first;
        });
        helper.detach();
        std::unique_lock<std::mutex> lock(g_end_signals.mutex);
        g_end_signals.changed.wait(lock, [] { return g_end_signals.helper_in_destructors; });
        g_end_signals.starter_ending = true;
        g_end_signals.changed.notify_all();
    });
    ASSERT_TRUE(starter.is_ok()) << starter.error().diagnostic();
    std::unique_lock<std::mutex> lock(g_end_signals.mutex);
    if (!g_end_signals.changed.wait_for(lock, std::chrono::seconds(10), [] { return g_end_signals.helper_ended; })) {
        ADD_FAILURE() << "the helper never got past its thread_local destructors: the threads deadlocked";
        std::fflush(stdout);
        // The deadlocked threads hold the loader lock, which the normal end
        // of the process waits for.
        platform::fail_fast_abort();
    }
    lock.unlock();
    starter.value().join();
}

}  // namespace
