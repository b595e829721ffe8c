// A fixture suite for reports_e2e_test.cpp: tests that pass, fail, print,
// take a measurable time and are ignored, to drive the report files and the
// console's additions (--report, --durations, GitHub Actions).
//
//   math::adds          passes
//   math::fails_check   fails: "expected 2, got 3"
//   prints_then_fails   prints "partial output" and fails with a message
//                       holding "%", ":", "," and a second line
//   slow::sleeps        sleeps 150 ms and passes (the slowest test)
//   skipped_for_now     ignored: "needs a network"
//
// More endings (timeouts, crashes, flaky tests) are added here as tests of
// their own; the end-to-end test reads its expectations from one table.
#include <chrono>
#include <thread>

#include "runner/capture.hpp"
#include "runner/failure.hpp"
#include "runner/test.hpp"

TEST(math::adds) {}

TEST(math::fails_check) { runner::fail("expected 2, got 3"); }

TEST(prints_then_fails) {
    runner::print_out("partial output\n");
    runner::fail("100% wrong: a, b\nsecond line");
}

TEST(slow::sleeps) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

TEST(skipped_for_now, IGNORE("needs a network")) {}
