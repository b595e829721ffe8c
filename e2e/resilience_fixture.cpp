// A suite on the ready-made main for the end-to-end tests of isolation from
// the command line, time limits, retries, exclusive tests and tests that
// must end their process (resilience_e2e_test.cpp). Each group is selected
// by its prefix; the hanging tests are only ever run with a time limit.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "runner/test.hpp"

namespace {

// Sleeps far longer than any time limit the tests use.
void hang() {
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// How many times this test has started, across processes: one line is
// added to a file in RESILIENCE_DIR per start.
int count_start(const char* name) {
    const char* dir = std::getenv("RESILIENCE_DIR");
    if (dir == nullptr) runner::fail_static("RESILIENCE_DIR is not set");
    const std::string path = std::string(dir) + "/" + name;
    int starts = 0;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) ++starts;
    }
    std::ofstream(path, std::ios::app) << "started\n";
    return starts + 1;
}

std::atomic<int> g_exclusive_running{0};
std::atomic<int> g_exclusive_overlaps{0};

void exclusive_body() {
    if (++g_exclusive_running != 1) ++g_exclusive_overlaps;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --g_exclusive_running;
    CHECK_EQ(g_exclusive_overlaps.load(), 0);
}

}  // namespace

TEST(timing::a_passes) { runner::print_out("a ran\n"); }
TEST(timing::b_hangs) {
    runner::print_out("b is about to hang\n");
    hang();
}
TEST(timing::c_fails) { runner::fail_static("c fails on its own"); }
TEST(timing::d_passes) {}

TEST(own_limit::hangs, TIMEOUT(0.5)) { hang(); }
TEST(own_limit::passes, RUNNER_TIMEOUT(30)) {}

TEST(flaky::first_attempt_fails) {
    const int attempt = count_start("first_attempt_fails");
    runner::print_out("attempt " + std::to_string(attempt) + "\n");
    if (attempt == 1) runner::fail_static("the first attempt fails");
}
TEST(flaky::always_fails) {
    count_start("always_fails");
    runner::fail_static("fails every time");
}

TEST(exclusive::t01, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t02, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t03, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t04, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t05, RUNNER_EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t06, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t07, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t08, EXCLUSIVE("counter")) { exclusive_body(); }
TEST(exclusive::t09, SERIAL) { exclusive_body(); }
TEST(exclusive::t10, RUNNER_SERIAL) { exclusive_body(); }
TEST(exclusive::unrelated) {}

TEST(ending::aborts, ABORTS) { std::abort(); }
TEST(ending::exits_3, EXITS(3)) { std::exit(3); }
TEST(ending::any_end, ENDS_PROCESS) { std::exit(7); }
TEST(ending::wrong_status, RUNNER_EXITS(4)) { std::exit(3); }
TEST(ending::returns, RUNNER_ABORTS) {}
TEST(ending::fails_a_check, RUNNER_ENDS_PROCESS) { CHECK_EQ(1, 2); }
TEST(ending::exits_instead_of_aborting, ABORTS) { std::exit(0); }

TEST(isolated::crashes, ISOLATED) {
    runner::print_out("about to abort\n");
    std::abort();
}
TEST(isolated::crashes_too, RUNNER_ISOLATED) { std::abort(); }
TEST(isolated::in_thread) {}
