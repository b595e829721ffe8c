// A fixture suite on the static runner entry whose tests do what a hostile
// or careless test does: leave the process, crash, write past the capture,
// start plain threads, hold temporary directories while the run ends.
// hostile_e2e_test.cpp runs it with filters that pick the tests it needs.
//
//   a_passes                  prints "a says hi" and passes
//   crashes                   a real crash (a store through a null pointer)
//   exits_zero                calls std::exit(0)
//   fails                     prints a line and raises "hostile failure"
//   holds_temp_dir            creates a temporary directory, then sleeps up
//                             to 20 s (it is meant to be cut short)
//   fails_once_temp_dir_held  waits until a temporary directory exists under
//                             the temporary folder, then fails
//   plain_threads_print       a std::thread (and a std::jthread) print
//                             through std::cout and runner::print_out
//   writes_past_capture       printf, a raw write to standard output, and a
//                             child process that inherits the streams
//   helper_from_plain_thread  a std::thread starts a runner::start_thread
//                             helper that fails; nobody joins it
//   late_writer               leaves a detached thread that writes
//                             "late line\n" to standard output once the
//                             process has begun to exit
//   pool_a_starts_pool        starts a shared worker thread (a one-thread
//                             pool) and has it print "pool: work of a"
//   pool_b_ends_in_pool       hands that worker a task that calls
//                             std::terminate
//   streams_a_sync_off        calls std::ios_base::sync_with_stdio(false)
//   streams_b_badbit          sets badbit on std::cout
//   streams_c_cout_after      prints "cout captured\n" through std::cout
//
// Environment:
//   HOSTILE_ATEXIT  set: an atexit handler writes "hostile: atexit ran\n" to
//                   standard error, so a test can see whether the process
//                   ended normally.
//   HOSTILE_ECHO    set: the program writes its value and a line feed to
//                   standard output and exits with status 0 (the child that
//                   writes_past_capture starts).
//   HOSTILE_EARLY   set: "libfoo initialised. " is printed with printf,
//                   without a line end, while the program starts (before
//                   main), as a chatty library does.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/testing/platform_testing.hpp"
#include "runner/capture.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"
#include "runner/thread.hpp"

namespace {

using runner::TestResult;

TestResult a_passes() {
    runner::print_out("a says hi\n");
    return TestResult::success();
}

TestResult crashes() {
    runner::print_out("about to crash\n");
    platform::crash_by_null_store();
}

TestResult exits_zero() {
    runner::print_out("about to exit\n");
    std::exit(0);
}

TestResult fails() {
    runner::print_out("about to fail\n");
    runner::fail("hostile failure");
}

TestResult holds_temp_dir() {
    platform::Result<platform::TempDir> dir = platform::TempDir::create();
    if (!dir.is_ok()) return TestResult::failure(dir.error().diagnostic());
    for (int i = 0; i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TestResult::success();
}

bool temp_dir_held() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(platform::temp_dir(), ec)) {
        if (entry.path().filename().string().rfind(".tmp", 0) == 0) return true;
    }
    return false;
}

TestResult fails_once_temp_dir_held() {
    for (int i = 0; i < 1000 && !temp_dir_held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runner::fail("failing while a temporary directory is held");
}

TestResult plain_threads_print() {
    std::thread plain([] {
        std::cout << "std::thread via cout\n";
        runner::print_out("std::thread via print_out\n");
    });
    plain.join();
    std::jthread joining([] { std::cout << "std::jthread via cout\n"; });
    joining.join();
    return TestResult::success();
}

TestResult writes_past_capture() {
    std::printf("printf line\n");
    std::fflush(stdout);
    const std::string raw = "fwrite line\n";
    std::fwrite(raw.data(), 1, raw.size(), stdout);
    std::fflush(stdout);
    platform::Result<std::string> self = platform::current_exe_path();
    if (!self.is_ok()) return TestResult::failure(self.error().diagnostic());
    platform::LaunchOptions launch;
    launch.program = self.value();
    launch.env.emplace_back("HOSTILE_ECHO", "child line");
    launch.stdin_mode = platform::StdioMode::Null;
    platform::Result<platform::Child> child = platform::spawn(launch);
    if (!child.is_ok()) return TestResult::failure(child.error().diagnostic());
    platform::Result<platform::ExitStatus> status = child.value().wait();
    if (!status.is_ok() || !status.value().success()) return TestResult::failure("the child failed");
    runner::print_out("captured line\n");
    return TestResult::success();
}

// Printed before main, held in the C library's buffer (no line end).
const int g_early_output = platform::env_is_set("HOSTILE_EARLY") ? std::printf("libfoo initialised. ") : 0;

TestResult helper_from_plain_thread() {
    std::thread outer([] { runner::Thread checker = runner::start_thread("checker", [] { runner::fail("lost helper"); }); });
    outer.join();
    return TestResult::success();
}

// The late writer and the exit work that lets it write. Never destroyed:
// the writer may still use them while the process ends.
struct Late {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool exiting = false;
    bool written = false;
};
Late& late() {
    static Late* state = new Late;
    return *state;
}

TestResult late_writer() {
    {
        std::lock_guard<std::mutex> lock(late().mutex);
        late().started = true;
    }
    std::thread([] {
        std::unique_lock<std::mutex> lock(late().mutex);
        late().changed.wait(lock, [] { return late().exiting; });
        (void)platform::write_stdout("late line\n");
        (void)platform::flush_stdout();
        late().written = true;
        late().changed.notify_all();
    }).detach();
    return TestResult::success();
}

// Exit work registered before the run: it runs after the runner's own.
void let_the_late_writer_write() {
    std::unique_lock<std::mutex> lock(late().mutex);
    if (!late().started) return;
    late().exiting = true;
    late().changed.notify_all();
    late().changed.wait_for(lock, std::chrono::seconds(10), [] { return late().written; });
}

// A shared pool of one worker thread, started by the first test that uses
// it and kept for the rest of the process.
struct Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
};
Pool& pool() {
    static Pool* shared = [] {
        auto* made = new Pool;
        std::thread([made] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock<std::mutex> lock(made->mutex);
                    made->ready.wait(lock, [made] { return !made->tasks.empty(); });
                    task = std::move(made->tasks.front());
                    made->tasks.pop_front();
                }
                task();
            }
        }).detach();
        return made;
    }();
    return *shared;
}
void hand_to_pool(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(pool().mutex);
        pool().tasks.push_back(std::move(task));
    }
    pool().ready.notify_all();
}

TestResult pool_a_starts_pool() {
    std::promise<void> done;
    hand_to_pool([&done] {
        std::cout << "pool: work of a\n";
        done.set_value();
    });
    done.get_future().wait();
    return TestResult::success();
}

TestResult pool_b_ends_in_pool() {
    hand_to_pool([] { std::terminate(); });
    // The process ends from the pool's thread.
    for (int i = 0; i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TestResult::failure("the pool's task did not end the process");
}

TestResult streams_a_sync_off() {
    std::ios_base::sync_with_stdio(false);
    return TestResult::success();
}

TestResult streams_b_badbit() {
    std::cout.setstate(std::ios_base::badbit);
    return TestResult::success();
}

TestResult streams_c_cout_after() {
    std::cout << "cout captured\n" << std::flush;
    return TestResult::success();
}

runner::TestCase make(const char* name, runner::TestFn fn) {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name(name);
    test.descriptor.source_path = "e2e/hostile_fixture.cpp";
    test.descriptor.kind = runner::TestKind::Integration;
    test.function = runner::PlainTest{fn};
    return test;
}

const runner::TestCase kTests[] = {
    make("a_passes", &a_passes),
    make("crashes", &crashes),
    make("exits_zero", &exits_zero),
    make("fails", &fails),
    make("fails_once_temp_dir_held", &fails_once_temp_dir_held),
    make("holds_temp_dir", &holds_temp_dir),
    make("plain_threads_print", &plain_threads_print),
    make("writes_past_capture", &writes_past_capture),
    make("helper_from_plain_thread", &helper_from_plain_thread),
    make("late_writer", &late_writer),
    make("pool_a_starts_pool", &pool_a_starts_pool),
    make("pool_b_ends_in_pool", &pool_b_ends_in_pool),
    make("streams_a_sync_off", &streams_a_sync_off),
    make("streams_b_badbit", &streams_b_badbit),
    make("streams_c_cout_after", &streams_c_cout_after),
};

}  // namespace

int main() {
    if (std::optional<std::string> echo = platform::get_env("HOSTILE_ECHO")) {
        // Through the platform, which writes bytes as they are (a plain
        // printf would end the line with "\r\n" on Windows).
        (void)platform::write_stdout(*echo + "\n");
        (void)platform::flush_stdout();
        return 0;
    }
    if (platform::env_is_set("HOSTILE_ATEXIT")) {
        std::atexit([] { (void)platform::write_stderr("hostile: atexit ran\n"); });
    }
    (void)g_early_output;
    std::atexit(&let_the_late_writer_write);
    std::vector<const runner::TestCase*> table;
    for (const runner::TestCase& test : kTests) table.push_back(&test);
    return runner::run_static_suite(table.data(), table.size());
}
