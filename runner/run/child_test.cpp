/*
 * Tests the child side of running a test in its own process, where the request comes from two
 * environment variables. take_child_request reads the test name and bench flag from those
 * variables and removes them. find_test_by_name then picks the test by its exact name, and
 * run_child_test runs it to a ChildVerdict. The tests cover how a test's ending is judged against
 * its panic expectation, the thread name and capture state while the test runs, and how benchmarks
 * run with and without bench mode.
 */
#include "run/child.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.hpp"
#include "runner/bench.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"
#include "runner/skip.hpp"

namespace runner {
namespace {

// Builds a registered-style case with a static name; by default the case expects no failure, so a
// raised or returned failure judges it Failed.
TestCase make_case(const char* name, TestFunction function,
                   PanicExpectation expectation = PanicExpectation::not_expected()) {
    TestCase c;
    c.descriptor.name = CaseName::static_name(name);
    c.descriptor.panic_expectation = expectation;
    c.function = std::move(function);
    return c;
}

// Runs a child-side test and puts the thread's runner name back afterwards
// (run_child_test names the calling thread after the test).
ChildVerdict run_here(const TestCase& test, bool bench_mode = false) {
    const std::string name = current_thread_name();
    ChildVerdict verdict = run_child_test(test, bench_mode);
    set_current_thread_name(name);
    return verdict;
}

TEST(ChildRequest, AbsentWithoutTheInvokeVariable) {
    // With no invoke variable there is no request, and the bench variable set here is expected to
    // stay untouched.
    platform::unset_env("__TEST_INVOKE");
    platform::set_env("__TEST_BENCH_BENCHMARKS", "1");
    EXPECT_FALSE(take_child_request().has_value());
    EXPECT_TRUE(platform::env_is_set("__TEST_BENCH_BENCHMARKS"));
    platform::unset_env("__TEST_BENCH_BENCHMARKS");

    std::vector<TestCase> tests = {make_case("t", PlainTest{[] { return TestResult::success(); }})};
    // The same missing request makes maybe_run_as_child return false, with a plain test available
    // to run.
    EXPECT_FALSE(maybe_run_as_child(tests));
}

TEST(ChildRequest, ReadsAndRemovesBothVariables) {
    struct Case {
        const char* bench_value;  // nullptr: unset
        bool bench_mode;
    };
    // Only the exact text "1" turns bench mode on: unset, "0" and "yes" all give false.
    for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"0", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.bench_value ? c.bench_value : "unset");
        // Set again on every pass, because the previous take_child_request removed it.
        platform::set_env("__TEST_INVOKE", "suite::a test");
        if (c.bench_value) platform::set_env("__TEST_BENCH_BENCHMARKS", c.bench_value);
        std::optional<ChildRequest> request = take_child_request();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->test_name, "suite::a test");
        EXPECT_EQ(request->bench_mode, c.bench_mode);
        // Programs the test starts must not think they are children.
        EXPECT_FALSE(platform::env_is_set("__TEST_INVOKE"));
        EXPECT_FALSE(platform::env_is_set("__TEST_BENCH_BENCHMARKS"));
    }
}

// Lookup compares the whole name text, so a prefix of one name, or a name that another name starts
// with, never matches by accident.
TEST(FindTestByName, MatchesTheWholeNameText) {
    std::vector<TestCase> tests = {
        make_case("alpha", PlainTest{[] { return TestResult::success(); }}),
        make_case("alpha::beta", PlainTest{[] { return TestResult::success(); }}),
    };
    EXPECT_EQ(find_test_by_name(tests, "alpha"), &tests[0]);
    EXPECT_EQ(find_test_by_name(tests, "alpha::beta"), &tests[1]);
    EXPECT_EQ(find_test_by_name(tests, "alph"), nullptr);
    // An empty name matches no test, even though every name starts with it.
    EXPECT_EQ(find_test_by_name(tests, ""), nullptr);
}

// A skip gives Skipped even when a failure is expected. A returned failure meets an expectation
// like a raised one, and expected text is looked for in the failure message.
TEST(RunChildTest, JudgesTheEndingAgainstThePanicExpectation) {
    struct Case {
        const char* what;
        TestCase test;
        ChildVerdict verdict;
    };
    const auto passes = [] { return TestResult::success(); };
    const auto raises = []() -> TestResult { fail("boom here"); };
    const auto returns_failure = [] { return TestResult::failure("returned boom"); };
    const std::vector<Case> cases = {
        {"passes", make_case("a", PlainTest{passes}), ChildVerdict::Passed},
        {"raises", make_case("b", PlainTest{raises}), ChildVerdict::Failed},
        {"returns a failure", make_case("c", OwnedTest{returns_failure}), ChildVerdict::Failed},
        {"expected failure raised", make_case("d", PlainTest{raises}, PanicExpectation::expected()),
         ChildVerdict::Passed},
        {"expected failure missing", make_case("e", PlainTest{passes}, PanicExpectation::expected()),
         ChildVerdict::Failed},
        {"expected text present", make_case("f", PlainTest{raises}, PanicExpectation::expected_with_text("boom")),
         ChildVerdict::Passed},
        {"expected text absent", make_case("g", PlainTest{raises}, PanicExpectation::expected_with_text("bang")),
         ChildVerdict::Failed},
        {"returned failure counts as expected",
         make_case("h", OwnedTest{returns_failure}, PanicExpectation::expected_with_text("boom")),
         ChildVerdict::Passed},
        {"skips", make_case("j", OwnedTest{[]() -> TestResult { skip_test("no device"); }}), ChildVerdict::Skipped},
        {"skips while expecting a failure",
         make_case("k", OwnedTest{[]() -> TestResult { skip_test("no device"); }}, PanicExpectation::expected()),
         ChildVerdict::Skipped},
        {"non-failure exception", make_case("i", OwnedTest{[]() -> TestResult { throw std::runtime_error("x"); }}),
         ChildVerdict::Failed},
    };
    // SCOPED_TRACE tags any mismatch with the case's description, since all cases share one
    // assertion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_here(c.test), c.verdict);
    }
}

// An outer capture is set on this thread. Inside the test the thread carries the test's name and
// has no capture, and the outer capture is back in place afterwards.
TEST(RunChildTest, RunsUncapturedUnderTheTestsName) {
    auto outer = std::make_shared<CaptureBuffer>();
    set_capture(outer);
    std::string seen_name;
    bool captured_inside = true;
    TestCase test = make_case("isolated::named", OwnedTest{[&] {
                                  seen_name = current_thread_name();
                                  captured_inside = current_capture() != nullptr;
                                  return TestResult::success();
                              }});
    EXPECT_EQ(run_here(test), ChildVerdict::Passed);
    EXPECT_EQ(seen_name, "isolated::named");
    EXPECT_FALSE(captured_inside);
    EXPECT_EQ(current_capture(), outer);
    // The capture is cleared so later tests on this thread start without one.
    set_capture(nullptr);
}

TEST(RunChildTest, BenchmarksRunOnceAsTestsOrMeasuredInBenchMode) {
    // Statics let the capture-free benchmark body record what it saw.
    static int calls = 0;
    static BenchContext::Mode mode = BenchContext::Mode::SinglePass;
    const auto body = [](BenchContext& b) {
        mode = b.mode();
        b.measure([] { ++calls; });
        return TestResult::success();
    };
    const TestCase bench = make_case("bench", PlainBench{body});

    calls = 0;
    // Outside bench mode the benchmark gets SinglePass, and measure runs its closure exactly once.
    EXPECT_EQ(run_here(bench, false), ChildVerdict::Passed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mode, BenchContext::Mode::SinglePass);

    calls = 0;
    EXPECT_EQ(run_here(bench, true), ChildVerdict::Passed);
    // In bench mode the closure runs an unspecified number of times, so the test only checks that
    // it ran more than once.
    EXPECT_GT(calls, 1);
    EXPECT_EQ(mode, BenchContext::Mode::Measure);

    // Converted benchmarks always run once.
    calls = 0;
    // A PlainBenchAsTest body gets one call even with bench mode on.
    EXPECT_EQ(run_here(make_case("as_test", PlainBenchAsTest{body}), true), ChildVerdict::Passed);
    EXPECT_EQ(calls, 1);
}

TEST(RunChildTest, FailingBenchmarkInBenchModeFailsDespiteItsExpectation) {
    const TestCase bench = make_case("bench", PlainBench{[](BenchContext&) -> TestResult { fail("broken"); }},
                                     PanicExpectation::expected());
    // In bench mode the expected failure does not rescue a failing benchmark, so the verdict is
    // Failed.
    EXPECT_EQ(run_here(bench, true), ChildVerdict::Failed);
    // Run as a test, the same body meets its expectation.
    EXPECT_EQ(run_here(bench, false), ChildVerdict::Passed);
}

}  // namespace
}  // namespace runner
