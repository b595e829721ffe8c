/*
 * Tests JsonReport by writing into a MemorySink, whose text(), writes() and flushes() the tests
 * read back after each call. result_line makes one on_test_result call with a default
 * ConsoleState, apart from show_output, and returns only the bytes that call added, so each check
 * compares one whole line. The cases fix member order for every outcome, escaping and the
 * replacement of invalid UTF-8, bench lines, run, listing and end lines, and non-finite and
 * extreme numbers. They also check that write errors are returned. Some lines are also parsed with
 * parse_json to confirm they are valid JSON.
 */
#include "report/formatters/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "support/json_check.hpp"
#include "support/memory_sink.hpp"

namespace {

using runner::ConsoleState;
using runner::DiscoveryCounts;
using runner::Duration;
using runner::JsonReport;
using runner::MemorySink;
using runner::TestDescriptor;
using runner::TestOutcome;

// Only the name and the kind are set; every other descriptor field keeps its default.
TestDescriptor named(std::string name) {
    TestDescriptor d;
    d.name = runner::CaseName::owned(std::move(name));
    d.kind = runner::TestKind::Integration;
    return d;
}

// A formatter writing into a memory sink that the fixture can read.
class JsonReportTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves into the report. It stays valid as long as
    // report_ lives.
    JsonReportTest() {
        auto sink = std::make_unique<MemorySink>();
        sink_ = sink.get();
        report_ = std::make_unique<JsonReport>(std::move(sink));
    }

    std::string result_line(const TestDescriptor& d, const TestOutcome& outcome,
                            std::optional<Duration> time = std::nullopt, std::string_view output = {},
                            bool show_output = false) {
        ConsoleState state;
        state.show_output = show_output;
        // Reading from the earlier size leaves out lines written by previous calls in the same
        // test.
        const std::size_t before = sink_->text().size();
        EXPECT_TRUE(report_->on_test_result(d, outcome, time, output, state).is_ok());
        return sink_->text().substr(before);
    }

    MemorySink* sink_ = nullptr;
    std::unique_ptr<JsonReport> report_;
};

TEST_F(JsonReportTest, PassingTestWithoutTimeOrOutput) {
    // A passing test's output is dropped when show_output is false. The line is one write and is
    // never flushed.
    EXPECT_EQ(result_line(named("a::b"), TestOutcome::ok(), std::nullopt, "ignored output"),
              "{ \"type\": \"test\", \"name\": \"a::b\", \"event\": \"ok\" }\n");
    EXPECT_EQ(sink_->writes(), 1u);
    EXPECT_EQ(sink_->flushes(), 0u);
}

TEST_F(JsonReportTest, ResultLinesForEveryOutcome) {
    TestDescriptor slow = named("s");
    slow.ignore = true;
    slow.ignore_message = "slow";
    TestDescriptor plain_ignored = named("p");
    plain_ignored.ignore = true;

    struct Case {
        TestDescriptor descriptor;
        TestOutcome outcome;
        std::optional<Duration> time;
        std::string output;
        bool show_output;
        std::string line;
    };
    // In the fifth case, 1'250'000 ns gives 0.00125 s, and "out" is dropped because the test
    // passed and show_output is false. In the last case, Duration{0, 0} still gives "exec_time":
    // 0, because the member depends on the time being present, not on its value.
    const Case cases[] = {
        {named("t"), TestOutcome::failed(), std::nullopt, "x\n", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", \"stdout\": \"x\\n\" }\n"},
        {named("t"), TestOutcome::failed(), std::nullopt, "", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\" }\n"},
        {named("t"), TestOutcome::ok(), Duration{0, 250'000'000}, "", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"ok\", \"exec_time\": 0.25 }\n"},
        {named("t"), TestOutcome::ok(), Duration{2, 0}, "out", true,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"ok\", \"exec_time\": 2, \"stdout\": \"out\" }\n"},
        {named("t"), TestOutcome::ok(), Duration{0, 1'250'000}, "out", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"ok\", \"exec_time\": 0.00125 }\n"},
        {named("t"), TestOutcome::failed_message("boom \"x\""), Duration{1, 500'000'000}, "o", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", \"exec_time\": 1.5, \"stdout\": \"o\", "
         "\"message\": \"boom \\\"x\\\"\" }\n"},
        {named("t"), TestOutcome::time_limit_failed(), Duration{3, 0}, "o", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", \"exec_time\": 3, \"stdout\": \"o\", "
         "\"reason\": \"time limit exceeded\" }\n"},
        {named("t"), TestOutcome::time_limit_failed(), std::nullopt, "", false,
         "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", \"reason\": \"time limit exceeded\" }\n"},
        {slow, TestOutcome::ignored(), std::nullopt, "", false,
         "{ \"type\": \"test\", \"name\": \"s\", \"event\": \"ignored\", \"message\": \"slow\" }\n"},
        {plain_ignored, TestOutcome::ignored(), std::nullopt, "", false,
         "{ \"type\": \"test\", \"name\": \"p\", \"event\": \"ignored\" }\n"},
        {plain_ignored, TestOutcome::ignored(), Duration{0, 0}, "", false,
         "{ \"type\": \"test\", \"name\": \"p\", \"event\": \"ignored\", \"exec_time\": 0 }\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(result_line(c.descriptor, c.outcome, c.time, c.output, c.show_output), c.line);
    }
}

TEST_F(JsonReportTest, BenchLine) {
    runner::BenchFigures figures;
    figures.ns_iter_summ.median = 1234.5;
    figures.ns_iter_summ.minimum = 1000;
    figures.ns_iter_summ.maximum = 1500.25;
    // Even with a time, output and show_output set, a bench line contains none of them.
    EXPECT_EQ(result_line(named("b"), TestOutcome::bench_result(figures), Duration{1, 0}, "out", true),
              "{ \"type\": \"bench\", \"name\": \"b\", \"median\": 1234.5, \"deviation\": 500.25 }\n");
    figures.mib_per_second = 12;
    EXPECT_EQ(result_line(named("b"), TestOutcome::bench_result(figures)),
              "{ \"type\": \"bench\", \"name\": \"b\", \"median\": 1234.5, \"deviation\": 500.25, "
              "\"mib_per_second\": 12 }\n");
}

TEST_F(JsonReportTest, NamesAndOutputAreEscaped) {
    // The literal is split after \x01 because a hex escape would otherwise also take the hex digit
    // d. The solidus stays unescaped.
    EXPECT_EQ(result_line(named("a\"b\tc\x01" "d\\e/f"), TestOutcome::ok()),
              "{ \"type\": \"test\", \"name\": \"a\\\"b\\tc\\u0001d\\\\e/f\", \"event\": \"ok\" }\n");
    EXPECT_EQ(result_line(named("t"), TestOutcome::failed(), std::nullopt, "\b\f\r\x0B\x1F\x7F caf\xC3\xA9"),
              "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"failed\", "
              "\"stdout\": \"\\b\\f\\r\\u000b\\u001f\\u007f caf\xC3\xA9\" }\n");
}

TEST_F(JsonReportTest, InvalidUtf8BecomesReplacementCharacter) {
    // The lone \xFF, the truncated \xC3 and the truncated \xE2\x82 each become exactly one U+FFFD.
    EXPECT_EQ(result_line(named("n\xFF"), TestOutcome::failed_message("m\xC3"), std::nullopt, "x\xE2\x82y"),
              "{ \"type\": \"test\", \"name\": \"n\xEF\xBF\xBD\", \"event\": \"failed\", "
              "\"stdout\": \"x\xEF\xBF\xBDy\", \"message\": \"m\xEF\xBF\xBD\" }\n");
}

TEST(JsonEscape, EveryByteGivesAStringThatReadsBackAsTheLossyText) {
    // All 256 byte values, so every single-byte case of the escape is exercised.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Valid multi-byte characters too, next to invalid ones.
    all += "\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80\xF0\x9F";
    const auto parsed = runner::testing::parse_json("\"" + runner::json_escape(all) + "\"");
    ASSERT_TRUE(parsed.ok) << parsed.error << " at " << parsed.offset;
    std::string expected(all.substr(0, 128));
    // Bytes 0x80 to 0xFF on their own are each one invalid subpart. Bytes 0 to 127 read back
    // exactly once the JSON is unescaped.
    for (int b = 128; b < 256; ++b) expected += "\xEF\xBF\xBD";  // lone non-ASCII bytes
    expected += "\xC3\xA9\xF0\x9F\x98\x80";
    expected += "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";  // ED A0 80: three subparts
    expected += "\xEF\xBF\xBD";                          // truncated F0 9F
    EXPECT_EQ(parsed.value.string, expected);
}

TEST_F(JsonReportTest, RunLines) {
    // The first start line carries the seed 7; the second has no shuffle_seed member at all.
    ASSERT_TRUE(report_->on_run_start(3, 7).is_ok());
    ASSERT_TRUE(report_->on_run_start(2, std::nullopt).is_ok());
    ASSERT_TRUE(report_->on_test_start(named("a::b")).is_ok());
    ASSERT_TRUE(report_->on_test_timeout(named("a::b"), Duration{60, 0}).is_ok());
    EXPECT_EQ(sink_->text(),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3, \"shuffle_seed\": 7 }\n"
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a::b\" }\n"
              "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"a::b\" }\n");
    // Four events give four writes, and the formatter adds no flushes.
    EXPECT_EQ(sink_->writes(), 4u);
    EXPECT_EQ(sink_->flushes(), 0u);
}

TEST_F(JsonReportTest, RunEndLineAndVerdict) {
    ConsoleState state;
    state.passed = 4;
    state.ignored = 1;
    state.measured = 2;
    state.filtered_out = 5;
    state.exec_time = Duration{2, 500'000'000};
    // With failed at 0 the verdict is true and the event is "ok".
    auto verdict = report_->on_run_end(state);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_TRUE(verdict.value());

    state.failed = 1;
    // Without exec_time, the member is left out of the second end line.
    state.exec_time.reset();
    verdict = report_->on_run_end(state);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());

    EXPECT_EQ(sink_->text(),
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 4, \"failed\": 0, \"ignored\": 1, "
              "\"measured\": 2, \"filtered_out\": 5, \"exec_time\": 2.5 }\n"
              "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 4, \"failed\": 1, \"ignored\": 1, "
              "\"measured\": 2, \"filtered_out\": 5 }\n");
}

TEST_F(JsonReportTest, ListingLines) {
    TestDescriptor first = named("first");
    // The backslash in the path appears doubled in the expected line.
    first.source_path = "tests\\brevoll";
    first.start_line = 10;
    first.start_col = 4;
    first.end_line = 10;
    first.end_col = 23;
    TestDescriptor second = named("second");
    second.ignore = true;
    second.ignore_message = "needs \"net\"";
    second.source_path = "a/b.cpp";
    second.start_line = 1;
    second.start_col = 2;
    second.end_line = 3;
    second.end_col = 4;

    ASSERT_TRUE(report_->on_discovery_start().is_ok());
    ASSERT_TRUE(report_->on_test_listed(first, "test").is_ok());
    ASSERT_TRUE(report_->on_test_listed(second, "benchmark").is_ok());
    // The expected line shows tests 2, benchmarks 0, ignored 1, and a computed total of 2.
    ASSERT_TRUE(report_->on_discovery_end(DiscoveryCounts{2, 0, 1}).is_ok());
    EXPECT_EQ(sink_->text(),
              "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"first\", \"ignore\": false, "
              "\"ignore_message\": \"\", \"source_path\": \"tests\\\\brevoll\", \"start_line\": 10, "
              "\"start_col\": 4, \"end_line\": 10, \"end_col\": 23 }\n"
              "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"second\", \"ignore\": true, "
              "\"ignore_message\": \"needs \\\"net\\\"\", \"source_path\": \"a/b.cpp\", \"start_line\": 1, "
              "\"start_col\": 2, \"end_line\": 3, \"end_col\": 4 }\n"
              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, \"total\": 2, "
              "\"ignored\": 1 }\n");
    // Each of the four events is a single write.
    EXPECT_EQ(sink_->writes(), 4u);
}

TEST_F(JsonReportTest, MergedDoctestTimes) {
    ASSERT_TRUE(report_->on_merged_doctest_times(1.5, 0.25).is_ok());
    EXPECT_EQ(sink_->text(), "{ \"type\": \"report\", \"total_time\": 1.5, \"compilation_time\": 0.25 }\n");
}

TEST_F(JsonReportTest, NonFiniteNumbersAreWrittenAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    runner::BenchFigures figures;
    // The median is NaN and the deviation is infinity minus negative infinity, which is infinity,
    // so both become null. The line still parses.
    figures.ns_iter_summ.median = nan;
    figures.ns_iter_summ.minimum = -inf;
    figures.ns_iter_summ.maximum = inf;
    const std::string line = result_line(named("b"), TestOutcome::bench_result(figures));
    EXPECT_EQ(line, "{ \"type\": \"bench\", \"name\": \"b\", \"median\": null, \"deviation\": null }\n");
    EXPECT_TRUE(runner::testing::parse_json(line).ok);

    ASSERT_TRUE(report_->on_merged_doctest_times(inf, nan).is_ok());
    // Reading from the first line's length checks only the merged-times line.
    EXPECT_EQ(sink_->text().substr(line.size()),
              "{ \"type\": \"report\", \"total_time\": null, \"compilation_time\": null }\n");
}

TEST_F(JsonReportTest, ExtremeTimesAreWrittenPositionally) {
    // The maximum u64 seconds plus the nanoseconds round to 2^64 as a double. Its shortest
    // round-trip digits, 18446744073709552, are padded with zeros instead of being written with an
    // exponent.
    const std::string line =
        result_line(named("t"), TestOutcome::ok(), Duration{std::numeric_limits<std::uint64_t>::max(), 999'999'999});
    EXPECT_EQ(line, "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"ok\", \"exec_time\": 18446744073709552000 }\n");
    EXPECT_TRUE(runner::testing::parse_json(line).ok);
    // One nanosecond is written positionally as 0.000000001, never in exponent form.
    EXPECT_EQ(result_line(named("t"), TestOutcome::ok(), Duration{0, 1}),
              "{ \"type\": \"test\", \"name\": \"t\", \"event\": \"ok\", \"exec_time\": 0.000000001 }\n");
}

TEST_F(JsonReportTest, WriteErrorsAreReturned) {
    // The sink is set to fail every write. Every call returns the error, on_run_end gives the
    // error instead of a verdict, the test expects the StorageFull kind, and no bytes reach the
    // text.
    sink_->fail_after(0);
    EXPECT_FALSE(report_->on_run_start(1, std::nullopt).is_ok());
    EXPECT_FALSE(report_->on_discovery_start().is_ok());
    ConsoleState state;
    const auto verdict = report_->on_run_end(state);
    ASSERT_FALSE(verdict.is_ok());
    EXPECT_EQ(verdict.error().kind, platform::ErrorKind::StorageFull);
    EXPECT_EQ(sink_->text(), "");
}

}  // namespace
