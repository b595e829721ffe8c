/*
 * Drives TerseReport with events and checks the exact text it leaves in a MemorySink, which also
 * counts writes and flushes and can be made to fail. The Terse fixture builds the report over that
 * sink together with a ConsoleState. Its result helper reports a result and then records it, so
 * the formatter sees the tally as it stood before that test. The cases cover line wrapping,
 * failures mid-line, write grouping, colours, benchmark lines, listing, the closing sections and
 * write errors.
 */
#include "report/formatters/terse.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/model.hpp"
#include "support/memory_sink.hpp"

namespace runner {
namespace {

TestDescriptor named(const char* name) {
    TestDescriptor d;
    d.name = CaseName::static_name(name);
    return d;
}

// Defaults to plain output with no colour on several threads. sink is a raw view of the MemorySink
// whose ownership moves into the report, so it is usable only while report lives.
struct Terse {
    explicit Terse(bool terminal = false, bool use_colour = false, bool multithreaded = true) {
        auto owned = std::make_unique<MemorySink>(terminal);
        sink = owned.get();
        FormatterOptions options;
        options.format = ReportFormat::Terse;
        options.use_colour = use_colour;
        options.multithreaded = multithreaded;
        report = std::make_unique<TerseReport>(std::move(owned), options);
    }
    const std::string& text() const { return sink->text(); }
    // Reports the result before recording it, so a later on_run_end sees the tally with this test
    // counted; the fixed time passed here is never shown by this report.
    void result(const TestDescriptor& d, TestOutcome outcome) {
        ASSERT_TRUE(report->on_test_result(d, outcome, Duration{5, 0}, "", state).is_ok());
        FinishedTest f;
        f.descriptor = d;
        f.outcome = std::move(outcome);
        state.record_result(f);
    }
    MemorySink* sink;
    std::unique_ptr<TerseReport> report;
    ConsoleState state;
};

std::string dots(std::size_t n) { return std::string(n, '.'); }

TEST(TerseReport, ProgressLineWrapsAfter87Marks) {
    struct Case {
        std::size_t passing;
        std::string progress;
    };
    // Each row gives the number of passes and the progress expected after the header. 86 marks
    // stay on an open line, 87 close it with the count, and 200 give two full lines (87 and 174)
    // with 26 marks left open.
    const Case cases[] = {
        {86, dots(86)},
        {87, dots(87) + " 87/87\n"},
        {88, dots(87) + " 87/88\n."},
        {200, dots(87) + " 87/200\n" + dots(87) + " 174/200\n" + dots(26)},
    };
    for (const Case& c : cases) {
        Terse t;
        ASSERT_TRUE(t.report->on_run_start(c.passing, std::nullopt).is_ok());
        for (std::size_t i = 0; i < c.passing; ++i) t.result(named("t"), TestOutcome::ok());
        // The run start writes "\nrunning N tests\n" before any mark.
        EXPECT_EQ(t.text(), "\nrunning " + std::to_string(c.passing) + " tests\n" + c.progress) << c.passing;
    }
}

TEST(TerseReport, FailureInMidLineEndsTheLineWithTheCountSoFar) {
    Terse t;
    ASSERT_TRUE(t.report->on_run_start(6, std::nullopt).is_ok());
    t.result(named("a"), TestOutcome::ok());
    t.result(named("b"), TestOutcome::ignored());
    // a and b leave ".i" on the line, so c's failure first closes it with 2/6. d finds the line
    // already closed, e opens a new one, and f closes that with 5/6, the count before f.
    t.result(named("c"), TestOutcome::failed_message("boom"));
    t.result(named("d"), TestOutcome::time_limit_failed());
    t.result(named("e"), TestOutcome::ok());
    t.result(named("f"), TestOutcome::failed());
    EXPECT_EQ(t.text(),
              "\nrunning 6 tests\n"
              ".i 2/6\n"
              "c --- FAILED\n"
              "d --- FAILED\n"   // the line was already ended: no count line here
              ". 5/6\n"
              "f --- FAILED\n");
}

// Each line or mark is one write on plain output: a mark, a count line, a
// failure line.
TEST(TerseReport, EachPieceIsOneWriteOnPlainOutput) {
    Terse t;
    ASSERT_TRUE(t.report->on_run_start(2, std::nullopt).is_ok());
    // Counting from after the header isolates the writes each result makes.
    const std::size_t start = t.sink->writes();
    t.result(named("a"), TestOutcome::ok());
    EXPECT_EQ(t.sink->writes() - start, 1u);
    t.result(named("b"), TestOutcome::failed());  // ends the mark line, then its own line
    EXPECT_EQ(t.sink->writes() - start, 3u);
    EXPECT_EQ(t.text(), "\nrunning 2 tests\n. 1/2\nb --- FAILED\n");
    // The flush count equals the write count, so each write was matched by one flush.
    EXPECT_EQ(t.sink->flushes(), t.sink->writes());
}

TEST(TerseReport, FailuresCountTowardsTheProgress) {
    Terse t;
    ASSERT_TRUE(t.report->on_run_start(100, std::nullopt).is_ok());
    // bad is counted as 1 without a mark, so the 87 passes fill one line that ends with 88/100.
    t.result(named("bad"), TestOutcome::failed());
    for (int i = 0; i < 87; ++i) t.result(named("t"), TestOutcome::ok());
    EXPECT_EQ(t.text(), "\nrunning 100 tests\nbad --- FAILED\n" + dots(87) + " 88/100\n");
}

TEST(TerseReport, ColouredMarks) {
    // A terminal with colour on: MemorySink shows colour changes as <fg:n> and <reset>, here 2 for
    // the pass mark, 3 for the ignore mark and 1 for FAILED.
    Terse t(true, true);
    ASSERT_TRUE(t.report->on_run_start(3, std::nullopt).is_ok());
    t.result(named("a"), TestOutcome::ok());
    t.result(named("b"), TestOutcome::ignored());
    t.result(named("c"), TestOutcome::failed());
    EXPECT_EQ(t.text(),
              "\nrunning 3 tests\n<fg:2>.<reset><fg:3>i<reset> 2/3\nc --- <fg:1>FAILED<reset>\n");
}

TEST(TerseReport, TimeIsNeverShown) {
    Terse t;
    // With no on_run_start, the single mark is written on its own and no count line follows.
    ASSERT_TRUE(t.report->on_test_result(named("a"), TestOutcome::ok(), Duration{3, 0}, "", t.state).is_ok());
    EXPECT_EQ(t.text(), ".");
}

TEST(TerseReport, BenchmarkLines) {
    TestDescriptor bench = named("ab");
    // PadRight padding is what on_test_start checks before it writes a line start serially.
    bench.name = realign_name(bench.name, NameAlign::PadRight);
    BenchFigures figures;
    // Only the median is set; the other figures keep their defaults, and the line shows +/- 0.00.
    figures.ns_iter_summ.median = 7;
    {
        // Serially the line start comes with the start event.
        Terse t(false, false, /*multithreaded=*/false);
        ASSERT_TRUE(t.report->on_test_start(bench).is_ok());
        EXPECT_EQ(t.text(), "test ab ... ");
        t.result(bench, TestOutcome::bench_result(figures));
        EXPECT_EQ(t.text(), "test ab ... bench:           7.00 ns/iter (+/- 0.00)\n");
    }
    {
        Terse t(false, false, /*multithreaded=*/true);
        ASSERT_TRUE(t.report->on_test_start(bench).is_ok());
        // With several threads the start writes nothing and the whole line comes with the result,
        // so both modes end in the same text.
        EXPECT_EQ(t.text(), "");
        t.result(bench, TestOutcome::bench_result(figures));
        EXPECT_EQ(t.text(), "test ab ... bench:           7.00 ns/iter (+/- 0.00)\n");
    }
    {
        // A plain test never gets a line start.
        Terse t(false, false, false);
        ASSERT_TRUE(t.report->on_test_start(named("plain")).is_ok());
        EXPECT_EQ(t.text(), "");
    }
}

TEST(TerseReport, ListingWritesOnlyTheNames) {
    Terse t;
    // TerseReport inherits the silent discovery start and end, so only the listed lines appear.
    ASSERT_TRUE(t.report->on_discovery_start().is_ok());
    ASSERT_TRUE(t.report->on_test_listed(named("a"), "test").is_ok());
    ASSERT_TRUE(t.report->on_test_listed(named("b"), "benchmark").is_ok());
    ASSERT_TRUE(t.report->on_discovery_end(DiscoveryCounts{1, 1, 0}).is_ok());
    EXPECT_EQ(t.text(), "a: test\nb: benchmark\n");
}

TEST(TerseReport, OnlyTimeLimitFailuresGiveAnEmptyFailuresSection) {
    Terse t;
    ASSERT_TRUE(t.report->on_run_start(1, std::nullopt).is_ok());
    // A time-limit failure counts as failed, so the failures section is written with empty lists
    // and the verdict is false.
    t.result(named("slow"), TestOutcome::time_limit_failed());
    const IoResult<bool> verdict = t.report->on_run_end(t.state);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());
    EXPECT_EQ(t.text(),
              "\nrunning 1 test\nslow --- FAILED\n"
              "\nfailures:\n\nfailures:\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

TEST(TerseReport, FailuresAndSuccessesSections) {
    Terse t;
    t.state.show_output = true;
    ASSERT_TRUE(t.report->on_run_start(2, std::nullopt).is_ok());
    FinishedTest ok;
    ok.descriptor = named("good");
    ok.stdout_bytes = "hello";
    // Results are recorded without on_test_result, so no marks appear; show_output makes the tally
    // keep good and its output for the successes section.
    t.state.record_result(ok);
    FinishedTest bad;
    bad.descriptor = named("bad");
    bad.outcome = TestOutcome::failed_message("boom");
    t.state.record_result(bad);
    // This value shows in the summary as "finished in 0.01s".
    t.state.exec_time = Duration{0, 10'000'000};
    ASSERT_TRUE(t.report->on_run_end(t.state).is_ok());
    EXPECT_EQ(t.text(),
              "\nrunning 2 tests\n"
              "\nsuccesses:\n\n---- good stdout ----\nhello\n\nsuccesses:\n    good\n"
              "\nfailures:\n\n---- bad stdout ----\nnote: boom\n\nfailures:\n    bad\n"
              "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.01s\n\n");
}

TEST(TerseReport, SingleIgnoredTestWithMessage) {
    TestDescriptor t_desc = named("t");
    t_desc.ignore_message = "slow";
    const std::string summary =
        "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out\n\n";
    {
        Terse t;
        ASSERT_TRUE(t.report->on_run_start(1, std::nullopt).is_ok());
        // One announced test, ignored with a message, so the message line follows the summary.
        t.result(t_desc, TestOutcome::ignored());
        ASSERT_TRUE(t.report->on_run_end(t.state).is_ok());
        EXPECT_EQ(t.text(), "\nrunning 1 test\ni" + summary + "test: t, ignore_message: slow\n\n");
    }
    {
        // Two selected tests: nothing after the summary.
        Terse t;
        ASSERT_TRUE(t.report->on_run_start(2, std::nullopt).is_ok());
        t.result(t_desc, TestOutcome::ignored());
        ASSERT_TRUE(t.report->on_run_end(t.state).is_ok());
        EXPECT_EQ(t.text(), "\nrunning 2 tests\ni" + summary);
    }
    {
        // No message: nothing after the summary.
        Terse t;
        ASSERT_TRUE(t.report->on_run_start(1, std::nullopt).is_ok());
        t.result(named("t"), TestOutcome::ignored());
        ASSERT_TRUE(t.report->on_run_end(t.state).is_ok());
        EXPECT_EQ(t.text(), "\nrunning 1 test\ni" + summary);
    }
}

TEST(TerseReport, WriteErrorIsReturned) {
    Terse t;
    // With fail_after(0) the failure line cannot be written: the status is an error and the sink
    // holds no text.
    t.sink->fail_after(0);
    const IoStatus status = t.report->on_test_result(named("a"), TestOutcome::failed(), std::nullopt, "", t.state);
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(t.text(), "");
}

}  // namespace
}  // namespace runner
