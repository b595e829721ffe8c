// A suite declared with the authoring macros and built with runner_main, for
// the end-to-end tests of how declared tests are listed and how a failing
// check, a failing helper thread and an escaping exception show in a run
// (authoring_e2e_test.cpp). Every failure is raised by a check, so every
// position shown is relative to the project root.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "runner/test.hpp"

namespace {

int add(int a, int b) { return a + b; }

// Set once the late helper below has written its report.
std::atomic<bool> g_late_helper_failed{false};

struct SetOnExit {
    std::atomic<bool>& flag;
    ~SetOnExit() { flag = true; }
};

}  // namespace

TEST(checks::eq_fails) {
    const int row = 3;
    CHECK_EQ(add(2, 2), 5) << "row " << row;
}

TEST(checks::hold) {
    CHECK(add(1, 1) == 2);
    CHECK_EQ(add(2, 2), 4);
}

TEST(exceptions::escape_the_test) { throw std::invalid_argument("bad input"); }

TEST(markers::ignored, IGNORE("not today")) {}

TEST(markers::should_fail, SHOULD_FAIL("left:  1")) { CHECK_EQ(add(0, 1), 2); }

// A test with a name longer than any line it is shown on.
TEST(names::a_very_long_name_that_goes_on_and_on::through_group_after_group::until_it_is_longer_than_any_terminal_line_and_then_some_more_words_so_that_nothing_cuts_it) {}

TEST(threads::helper_fails_and_is_joined) {
    runner::Thread helper = runner::start_thread("helper", [] { CHECK_EQ(add(1, 1), 3) << "in the helper"; });
    helper.join();
    runner::print_out("not reached\n");
}

TEST(threads::helper_fails_and_is_not_joined) {
    (void)runner::start_thread("forgotten", [] { throw std::runtime_error("helper gave up"); });
    runner::print_out("the test body ends normally\n");
}

// Its helper fails only after the test has ended: the test has passed by
// then, and the report goes to standard error.
TEST(threads::helper_fails_after_its_test_ended) {
    runner::start_thread("late", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetOnExit done{g_late_helper_failed};
        CHECK(false) << "too late";
    }).detach();
}

// Runs after the one above in a serial run, and waits for the late failure,
// so that its report is on standard error when the run ends.
TEST(threads::next_test_runs_on) {
    for (int i = 0; i < 300 && !g_late_helper_failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CHECK(g_late_helper_failed.load());
}

BENCH(bench::adds, b) {
    int x = 0;
    b.measure([&x] { x = add(x, 1); runner::black_box(x); });
}
