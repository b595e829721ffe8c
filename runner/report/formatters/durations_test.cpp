/*
 * Tests the slowest-tests list end to end through a pretty report wrapped in DurationsFormatter on
 * a memory sink. It also covers the ordering and cutting of slowest_tests, the hiding of result
 * times, and the failure-text helpers' type, headline, text and seconds rounding. pretty_run makes
 * the same calls for every setting, so comparing runs with and without a count isolates the block.
 */
#include "report/formatters/durations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "report/formatters/failure_text.hpp"
#include "report/formatters/factory.hpp"
#include "support/memory_sink.hpp"

namespace {

using runner::ConsoleState;
using runner::Duration;
using runner::FinishedTest;
using runner::TestOutcome;

FinishedTest test(std::string name, TestOutcome outcome, std::optional<Duration> time) {
    FinishedTest f;
    f.descriptor.name = runner::CaseName::owned(std::move(name));
    f.outcome = std::move(outcome);
    f.exec_time = time;
    return f;
}

// A pretty report wrapped as the console run wraps it.
std::string pretty_run(const std::vector<FinishedTest>& tests, std::optional<std::size_t> durations, bool hide_times,
                       bool report_time) {
    // `view` stays usable after the sink moves into the formatter, which lives until this function
    // returns.
    auto sink = std::make_unique<runner::MemorySink>();
    runner::MemorySink* view = sink.get();
    runner::FormatterOptions options;
    // Setting time_limits is all that report_time changes; the last test shows it is what makes
    // the pretty report print result times.
    if (report_time) options.time_limits = runner::TimeLimits{};
    runner::DurationsFormatter formatter(runner::make_formatter(options, std::move(sink)), view, durations, hide_times);
    ConsoleState state;
    state.total = tests.size();
    EXPECT_TRUE(formatter.on_run_start(tests.size(), std::nullopt).is_ok());
    for (const FinishedTest& t : tests) {
        EXPECT_TRUE(formatter.on_test_start(t.descriptor).is_ok());
        EXPECT_TRUE(formatter.on_test_finished(t, state).is_ok());
        // Recording each result after the formatter has seen it gives the summary at run end the
        // full tally.
        state.record_result(t);
    }
    EXPECT_TRUE(formatter.on_run_end(state).is_ok());
    return view->text();
}

TEST(SlowestTests, BlockAfterTheSummary) {
    const std::vector<FinishedTest> tests = {
        test("b", TestOutcome::ok(), Duration{0, 500'000'000}),
        test("a", TestOutcome::failed(), Duration{0, 500'000'000}),
        test("skipped", TestOutcome::ignored(), std::nullopt),
        test("slow", TestOutcome::ok(), Duration{12, 345'000'000}),
        test("quick", TestOutcome::ok(), Duration{0, 1'000'000}),
    };
    // Three of the four timed tests are listed. The ignored test has no time, and "quick" at 0.001
    // s is cut. "a" and "b" tie at 0.5 s and appear in name order, and 12.345 s shows as 12.35s.
    const std::string out = pretty_run(tests, 3, true, false);
    const std::string block = "slowest 3 tests:\n    12.35s slow\n    0.50s a\n    0.50s b\n\n";
    ASSERT_GE(out.size(), block.size());
    EXPECT_EQ(out.substr(out.size() - block.size()), block);
    EXPECT_NE(out.rfind("\ntest result: FAILED. 3 passed; 1 failed; 1 ignored"), std::string::npos);
    // Hidden times: the console's result lines carry none.
    EXPECT_EQ(out.find("test slow ... ok <"), std::string::npos) << out;
    // Everything before the block matches a run without a count, so the block is purely appended.
    EXPECT_EQ(out, pretty_run(tests, std::nullopt, true, false) + block);
}

TEST(SlowestTests, SlowerFirstThenNamesInByteOrderCutToTheCount) {
    using runner::TimedTest;
    // In byte order "B" comes before "a" because uppercase letters sort first. "m" is 1 ns slower
    // than the other 1 s tests, so it leads them.
    const std::vector<TimedTest> tests = {
        {"n", Duration{1, 0}}, {"m", Duration{1, 1}}, {"a", Duration{1, 0}},
        {"z", Duration{2, 0}}, {"B", Duration{1, 0}}, {"quick", Duration{0, 999'999'999}},
    };
    const auto names = [](const std::vector<TimedTest>& list) {
        std::vector<std::string> out;
        for (const TimedTest& t : list) out.push_back(t.name);
        return out;
    };
    EXPECT_EQ(names(runner::slowest_tests(tests, 4)), (std::vector<std::string>{"z", "m", "B", "a"}));
    EXPECT_EQ(names(runner::slowest_tests(tests, 100)), (std::vector<std::string>{"z", "m", "B", "a", "n", "quick"}));
    EXPECT_TRUE(runner::slowest_tests(tests, 0).empty());
    // A count of 1 keeps only the slowest test, "z" at 2 s.
    const std::vector<TimedTest> cut = runner::slowest_tests(tests, 1);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].time, (Duration{2, 0}));
}

TEST(SlowestTests, FewerTestsThanAskedAndNone) {
    const std::vector<FinishedTest> tests = {test("only", TestOutcome::ok(), Duration{0, 20'000'000})};
    const std::string with = pretty_run(tests, 10, true, false);
    EXPECT_EQ(with, pretty_run(tests, std::nullopt, true, false) + "slowest 1 tests:\n    0.02s only\n\n");
    // A count of 0 adds nothing, not even the heading, because the block comes out empty.
    EXPECT_EQ(pretty_run(tests, 0, true, false), pretty_run(tests, std::nullopt, true, false));
    EXPECT_EQ(runner::slowest_tests_block({}, 5), "");
}

TEST(SlowestTests, TimesStayForTheConsoleWithReportTime) {
    const std::vector<FinishedTest> tests = {test("t", TestOutcome::ok(), Duration{0, 20'000'000})};
    EXPECT_NE(pretty_run(tests, std::nullopt, false, true).find("<0.020s>"), std::string::npos)
        << pretty_run(tests, std::nullopt, false, true);
    // Times reach the console only when the report prints them and the wrapper does not hide them.
    EXPECT_EQ(pretty_run(tests, std::nullopt, true, true).find("<0.020s>"), std::string::npos);
}

TEST(FailureText, HeadlineTypeAndReport) {
    struct Case {
        TestOutcome outcome;
        std::string output, type, headline, text;
    };
    // As the case shows, a timeout is a failed_message with its cause set. Its headline and text
    // are the message without the trailing newline, and the captured "partial" output is left out.
    TestOutcome timeout = TestOutcome::failed_message("timed out after 2.00s\n");
    timeout.cause = runner::FailureCause::Timeout;
    TestOutcome crash = TestOutcome::failed();
    crash.cause = runner::FailureCause::Crash;
    // The cases show the rules. The panic block starts at the last line beginning with "thread '";
    // the headline is the line after that. The backtrace note and the trailing newline are
    // dropped, and a message comes before the block.
    const std::string panic = "x\nthread 'a' (1) panicked at f.cpp:1:2:\nfirst\nsecond\n";
    const std::vector<Case> cases = {
        {TestOutcome::failed(), panic, "failure", "first", "thread 'a' (1) panicked at f.cpp:1:2:\nfirst\nsecond"},
        {TestOutcome::failed(), "one\nthread 'a' (1) panicked:\nA\nthread 'b' (2) panicked:\nB\n", "failure", "B",
         "thread 'b' (2) panicked:\nB"},
        {TestOutcome::failed(),
         "thread 'a' (1) panicked at f.cpp:1:2:\nwhy\nnote: run with `TEST_BACKTRACE=1` environment variable to "
         "display a backtrace\n",
         "failure", "why", "thread 'a' (1) panicked at f.cpp:1:2:\nwhy"},
        {TestOutcome::failed(), "not thread 'a' (1) panicked:\nno\n", "failure", "test failed",
         "not thread 'a' (1) panicked:\nno"},
        {TestOutcome::failed_message("\nwhy\nmore"), panic, "failure", "why",
         "\nwhy\nmore\nthread 'a' (1) panicked at f.cpp:1:2:\nfirst\nsecond"},
        {timeout, "partial", "timeout", "timed out after 2.00s", "timed out after 2.00s"},
        {crash, "", "crash", "crashed", ""},
        {TestOutcome::time_limit_failed(), "", "timeout", "timed out", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::failure_type(c.outcome), c.type) << c.output;
        EXPECT_EQ(runner::failure_headline(c.outcome, c.output), c.headline) << c.output;
        EXPECT_EQ(runner::failure_text(c.outcome, c.output), c.text) << c.output;
    }
}

TEST(FailureText, SecondsText) {
    // Seconds round to two decimals at the 5 ms mark: 4.999999 ms gives 0.00s, 5 ms gives 0.01s,
    // and 1.995 s carries to 2.00s.
    const std::vector<std::pair<Duration, std::string>> cases = {
        {Duration{0, 0}, "0.00s"},      {Duration{0, 4'999'999}, "0.00s"}, {Duration{0, 5'000'000}, "0.01s"},
        {Duration{1, 995'000'000}, "2.00s"}, {Duration{75, 100'000'000}, "75.10s"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(runner::seconds_text(time), text);
}

}  // namespace
