// The consumer suite of scripts/consumer-test: declarations, checks, a
// failure raised directly, helper threads, and one test that fails on
// purpose (its report line names this file and the check's position).
#include <iostream>
#include <string>
#include <thread>

#include "runner/failure.hpp"
#include "runner/test.hpp"

TEST(checks::compare_values) {
    const std::string text = "consumer";
    CHECK_EQ(text.size(), 8);
    CHECK_LT(-1, 0u);
    CHECK(text.front() == 'c');
}

TEST(failures::raised_directly, SHOULD_FAIL("raised on purpose")) { runner::fail("raised on purpose"); }

TEST(failures::check_throws) { CHECK_THROWS_AS(runner::fail_static("thrown"), runner::FailureSignal); }

TEST(threads::helper_thread_joins) {
    int seen = 0;
    runner::Thread helper = runner::start_thread("helper", [&] { seen = 42; });
    helper.join();
    CHECK_EQ(seen, 42);
}

// Its output belongs to this test when plain threads are captured.
TEST(threads::plain_thread_prints) {
    std::thread plain([] { std::cout << "printed by a plain thread\n"; });
    plain.join();
}

TEST(wrong::fails_on_purpose) {
    const int answer = 41;
    CHECK_EQ(answer, 42) << "on purpose";
}
