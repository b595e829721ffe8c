// A suite for --recover: nineteen passing tests, tests that take their
// process down in every way a process can die (a fault, abort, an exception
// that escapes everything, a stack overflow, _exit with a status), one that
// never ends, two that run side by side and an isolated one that starts a
// process of its own and hangs. Runs pick the ones they need with filters.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "runner/test.hpp"

#define PASSING(n) \
    TEST(pass_##n) { runner::print_out("output of pass_" #n "\n"); }
PASSING(01)
PASSING(02)
PASSING(03)
PASSING(04)
PASSING(05)
PASSING(06)
PASSING(07)
PASSING(08)
PASSING(09)
PASSING(10)
PASSING(11)
PASSING(12)
PASSING(13)
PASSING(14)
PASSING(15)
PASSING(16)
PASSING(17)
PASSING(18)
PASSING(19)

namespace {

// A store through a pointer the compiler cannot see is null: a real fault,
// with the suite's own signal handling in place.
int* volatile g_nowhere = nullptr;

[[noreturn]] void throw_out() { throw std::runtime_error("escaped every handler"); }

// An exception leaving a noexcept function ends the process through
// std::terminate, past every handler of the runner.
void call_without_exceptions(void (*body)()) noexcept { body(); }

// Far deeper than any thread stack: the volatile frame and limit keep the
// compiler from turning the recursion into a loop.
volatile long long g_depth_limit = 1LL << 40;

long long recurse(long long depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > g_depth_limit) return 0;
    return recurse(depth + 1) + frame[0];
}

}  // namespace

TEST(crash_segv) {
    runner::print_out("about to crash\n");
    *g_nowhere = 1;
}

TEST(crash_abort) {
    runner::print_out("about to abort\n");
    platform::fail_fast_abort();
}

TEST(crash_uncaught) { call_without_exceptions(&throw_out); }

TEST(crash_overflow) { (void)recurse(0); }

TEST(crash_exit3) { platform::exit_process(3); }

// A test that ends its process with no crash record while another runs
// beside it: the supervisor cannot tell which of the two it was, and finds
// out by running each alone.
TEST(beside_exit) {
    runner::print_out("about to exit\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::exit_process(3);
}

TEST(beside_slow) {
    runner::print_out("output of beside_slow\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

// An isolated test that starts a process of its own and hangs, run in name
// order with the others of the group: the process beats (adds a byte to the
// file BEAT_FILE names every 50 ms) until it is ended, the test shows that
// it has begun before it hangs, and the test after it checks, while the run
// goes on, that the beats have stopped. They do nothing without BEAT_FILE.
namespace {

std::size_t beats_so_far(const char* file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    return in.good() ? static_cast<std::size_t>(in.tellg()) : 0;
}

}  // namespace

TEST(grandchild::beats) {
    const char* file = std::getenv("BEAT_FILE");
    if (file == nullptr || std::getenv("BEAT_AS_GRANDCHILD") == nullptr) return;
    for (int i = 0; i < 1200; ++i) {
        std::ofstream(file, std::ios::app) << '.';
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(grandchild::hangs_after_starting_one) {
    const char* file = std::getenv("BEAT_FILE");
    if (file == nullptr) return;
    platform::LaunchOptions launch;
    launch.program = platform::current_exe_path().value();
    launch.env.emplace_back("__TEST_INVOKE", "grandchild::beats");
    launch.env.emplace_back("BEAT_AS_GRANDCHILD", "1");
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Null;
    launch.stderr_mode = platform::StdioMode::Null;
    platform::Result<platform::Child> started = platform::spawn(launch);
    if (!started.is_ok()) runner::fail_static("could not start the grandchild");
    while (beats_so_far(file) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runner::print_out("grandchild beats\n");
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(grandchild::then_beats_no_more) {
    const char* file = std::getenv("BEAT_FILE");
    if (file == nullptr) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t before = beats_so_far(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (before == 0) runner::fail_static("the grandchild never beat");
    if (beats_so_far(file) != before) runner::fail_static("the grandchild outlived its test");
}

TEST(hang_forever) {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
