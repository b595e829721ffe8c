/*
 * Tests the pretty console report by driving PrettyReport through its events (run start, test
 * start, test result, timeouts, listing, run end) and checking what reaches a memory sink: the
 * exact text, and the number of writes and flushes. In the expected text, colour changes appear as
 * <fg:N> and <reset> markers. A serial run writes the "test name ... " prefix when the test
 * starts. A multithreaded run writes the whole line with the result. Several tests cover holding:
 * after on_start_follows_result or on_result_follows_result, finished text sits in the sink's hold
 * slot until the next write, the run end or the report's destruction releases it. ConsoleState
 * carries counts and recorded results into the run-end summary.
 */
#include "report/formatters/pretty.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "model/model.hpp"
#include "support/memory_sink.hpp"

namespace runner {
namespace {

// The kind defaults to Integration. TimeColouredByClass shows that the kind picks the thresholds
// that colour a test's time.
TestDescriptor named(const char* name, TestKind kind = TestKind::Integration) {
    TestDescriptor d;
    d.name = CaseName::static_name(name);
    d.kind = kind;
    return d;
}

// A pretty report on a memory sink; `sink` stays readable after the report
// took ownership.
struct Pretty {
    // The raw sink pointer is taken before the unique_ptr moves into the report, so it stays
    // usable for as long as `report` lives. By default the fixture is a colour terminal, a serial
    // run, no time limits and a column width of 0.
    explicit Pretty(bool terminal = true, bool use_colour = true, bool multithreaded = false,
                    std::optional<TimeLimits> limits = std::nullopt, std::size_t column_width = 0) {
        auto owned = std::make_unique<MemorySink>(terminal);
        sink = owned.get();
        FormatterOptions options;
        options.use_colour = use_colour;
        options.column_width = column_width;
        options.multithreaded = multithreaded;
        options.time_limits = limits;
        report = std::make_unique<PrettyReport>(std::move(owned), options);
    }
    const std::string& text() const { return sink->text(); }
    // Not owning: the sink belongs to `report` and is destroyed with it.
    MemorySink* sink;
    std::unique_ptr<PrettyReport> report;
};

// Fills ConsoleState directly, without any report event, so on_run_end has results, failures and
// captured stdout to summarise. `output` defaults to empty, which gives a failure no stdout block.
void record(ConsoleState& state, const TestDescriptor& d, TestOutcome outcome, std::string output = {}) {
    FinishedTest f;
    f.descriptor = d;
    f.outcome = std::move(outcome);
    f.stdout_bytes = std::move(output);
    state.record_result(f);
}

TEST(PrettyReport, RunningLine) {
    struct Case {
        std::size_t count;
        std::optional<std::uint64_t> seed;
        const char* text;
    };
    // "test" is singular only for a count of 1; 0 takes the plural. The shuffle seed is added in
    // parentheses only when one is given.
    const Case cases[] = {
        {1, std::nullopt, "\nrunning 1 test\n"},
        {0, std::nullopt, "\nrunning 0 tests\n"},
        {3, 42, "\nrunning 3 tests (shuffle seed: 42)\n"},
    };
    for (const Case& c : cases) {
        Pretty p;
        ASSERT_TRUE(p.report->on_run_start(c.count, c.seed).is_ok());
        EXPECT_EQ(p.text(), c.text);
    }
}

// Serially, the name prefix is written at on_test_start, so it is visible while the test runs; the
// result word is appended to the same line later.
TEST(PrettyReport, SerialLineStartsBeforeTheTestRuns) {
    Pretty p;
    const TestDescriptor a = named("a");
    ASSERT_TRUE(p.report->on_test_start(a).is_ok());
    EXPECT_EQ(p.text(), "test a ... ");
    ConsoleState state;
    ASSERT_TRUE(p.report->on_test_result(a, TestOutcome::ok(), std::nullopt, "", state).is_ok());
    // The ok word is wrapped in a foreground change and a reset, while the prefix and the line end
    // stay uncoloured.
    EXPECT_EQ(p.text(), "test a ... <fg:2>ok<reset>\n");
    // Every piece is flushed as soon as it is written.
    EXPECT_EQ(p.sink->flushes(), p.sink->writes());
}

// With multithreaded set, on_test_start writes nothing; the whole line, name included, comes with
// the result. The captured "out" does not appear on the line.
TEST(PrettyReport, ParallelLineIsWrittenWholeWithTheResult) {
    Pretty p(true, true, /*multithreaded=*/true);
    const TestDescriptor a = named("a");
    ASSERT_TRUE(p.report->on_test_start(a).is_ok());
    EXPECT_EQ(p.text(), "");
    ConsoleState state;
    ASSERT_TRUE(p.report->on_test_result(a, TestOutcome::failed(), std::nullopt, "out", state).is_ok());
    EXPECT_EQ(p.text(), "test a ... <fg:1>FAILED<reset>\n");
}

TEST(PrettyReport, ResultWords) {
    TestDescriptor slow = named("t");
    slow.ignore_message = "slow";
    // The spread shown is maximum minus minimum: 3 - 1 gives "+/- 2.00", next to the median of 100
    // printed as 100.00 in a right-aligned field.
    BenchFigures figures;
    figures.ns_iter_summ.median = 100;
    figures.ns_iter_summ.maximum = 3;
    figures.ns_iter_summ.minimum = 1;
    struct Case {
        TestDescriptor descriptor;
        TestOutcome outcome;
        const char* text;
    };
    // A failure message does not change the line; it appears only in the run-end failure block
    // (see MessageOnlyFailureStillGetsABlock). An ignore message is added after "ignored, ".
    const Case cases[] = {
        {named("t"), TestOutcome::ok(), "test t ... <fg:2>ok<reset>\n"},
        {named("t"), TestOutcome::failed(), "test t ... <fg:1>FAILED<reset>\n"},
        {named("t"), TestOutcome::failed_message("boom"), "test t ... <fg:1>FAILED<reset>\n"},
        {named("t"), TestOutcome::time_limit_failed(), "test t ... <fg:1>FAILED (time limit exceeded)<reset>\n"},
        {named("t"), TestOutcome::ignored(), "test t ... <fg:3>ignored<reset>\n"},
        {slow, TestOutcome::ignored(), "test t ... <fg:3>ignored, slow<reset>\n"},
        {named("t"), TestOutcome::bench_result(figures),
         "test t ... <fg:6>bench<reset>:         100.00 ns/iter (+/- 2.00)\n"},
    };
    for (const Case& c : cases) {
        // Multithreaded, so the whole expected line comes from on_test_result alone, with no start
        // event needed.
        Pretty p(true, true, true);
        ConsoleState state;
        ASSERT_TRUE(p.report->on_test_result(c.descriptor, c.outcome, std::nullopt, "", state).is_ok());
        EXPECT_EQ(p.text(), c.text);
    }
}

// Into a pipe every write wakes the reader: on plain output each report
// event is one write (and one flush) of its whole text, the same bytes as
// piece by piece.
TEST(PrettyReport, EachEventIsOneWriteOnPlainOutput) {
    TestDescriptor slow = named("t");
    slow.ignore_message = "slow";
    BenchFigures figures;
    figures.ns_iter_summ.median = 100;
    figures.ns_iter_summ.maximum = 3;
    figures.ns_iter_summ.minimum = 1;
    // 0.4 ms, which prints as 0.000s when time limits are on.
    const Duration tiny{0, 400'000};
    struct Case {
        bool multithreaded;
        TestDescriptor descriptor;
        TestOutcome outcome;
        std::optional<TimeLimits> limits;
        const char* text;  // after the line start (serial) or whole (parallel)
    };
    const Case cases[] = {
        {false, named("t"), TestOutcome::ok(), std::nullopt, "ok\n"},
        {true, named("t"), TestOutcome::ok(), std::nullopt, "test t ... ok\n"},
        {true, named("t"), TestOutcome::ok(), TimeLimits{}, "test t ... ok <0.000s>\n"},
        {false, named("t"), TestOutcome::failed_message("boom"), TimeLimits{}, "FAILED <0.000s>\n"},
        {true, named("t"), TestOutcome::time_limit_failed(), std::nullopt,
         "test t ... FAILED (time limit exceeded)\n"},
        {true, slow, TestOutcome::ignored(), std::nullopt, "test t ... ignored, slow\n"},
        {false, named("t"), TestOutcome::bench_result(figures), std::nullopt,
         "bench:         100.00 ns/iter (+/- 2.00)\n"},
    };
    for (const Case& c : cases) {
        // terminal is false, so no colour markers appear even though use_colour is true.
        Pretty p(/*terminal=*/false, /*use_colour=*/true, c.multithreaded, c.limits);
        ConsoleState state;
        if (!c.multithreaded) {
            ASSERT_TRUE(p.report->on_test_start(c.descriptor).is_ok());
            ASSERT_EQ(p.sink->writes(), 1u);  // the line start is out before the test runs
        }
        // The write count and the text are taken after any line start, so only the result event's
        // writes and text are measured.
        const std::size_t before = p.sink->writes();
        const std::string start = p.text();
        ASSERT_TRUE(p.report->on_test_result(c.descriptor, c.outcome, tiny, "", state).is_ok());
        EXPECT_EQ(p.text().substr(start.size()), c.text);
        // Exactly one write per event, whatever the outcome kind or whether a time is shown.
        EXPECT_EQ(p.sink->writes() - before, 1u) << c.text;
        EXPECT_EQ(p.sink->flushes(), p.sink->writes()) << c.text;
    }

    // The run-end summary, blank lines included, is also a single write.
    Pretty p(false, true);
    ConsoleState state;
    record(state, named("t"), TestOutcome::ok());
    ASSERT_TRUE(p.report->on_run_end(state).is_ok());
    EXPECT_EQ(p.text(), "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
    EXPECT_EQ(p.sink->writes(), 1u);
}

// A write error inside an event drops what was held for it: the next event
// writes only its own text.
TEST(PrettyReport, AFailedEventWriteLeavesNothingHeld) {
    // Multithreaded and plain, so the result event would write its whole line. fail_after(0) makes
    // the very first write fail.
    Pretty p(false, false, true);
    p.sink->fail_after(0);
    ConsoleState state;
    EXPECT_FALSE(p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
    // With writes allowed again, the expected text has nothing from "a": the failed event kept
    // nothing to send later.
    p.sink->fail_after(1000);
    ASSERT_TRUE(p.report->on_test_result(named("b"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
    EXPECT_EQ(p.text(), "test b ... ok\n");
}

// Serially, a result that the next test's start follows at once goes out
// with that start in one write: one write per line. Until then the sink
// holds the text (standard output writes it should the process crash).
TEST(PrettyReport, AResultThatAStartFollowsGoesOutWithIt) {
    struct Case {
        const char* what;
        bool terminal;
        std::vector<std::string> writes;  // after "test a ... "
    };
    // Plain output needs two writes after the first start: a's result merged with b's start, then
    // b's result. On a colour terminal, each colour change forces out the text before it, giving
    // four writes.
    const Case cases[] = {
        {"plain output", false, {"ok\ntest b ... ", "ok\n"}},
        // The colour change writes what comes before it; the line end waits.
        {"a colour terminal", true, {"<fg:2>ok<reset>", "\ntest b ... ", "<fg:2>ok<reset>", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pretty p(c.terminal, /*use_colour=*/true);
        // Without accept_holds the sink refuses held text, and results go out at once (see
        // AResultIsWrittenAtOnceWhereItCannotBeHeld).
        p.sink->accept_holds();
        ConsoleState state;
        const TestDescriptor a = named("a");
        const TestDescriptor b = named("b");
        ASSERT_TRUE(p.report->on_test_start(a).is_ok());
        // `first` counts the write of a's line start, so the later comparison counts only what
        // follows it.
        const std::size_t first = p.sink->writes();
        // The notice comes before the result, so on_test_result already knows that a start follows
        // and can hold its text.
        p.report->on_start_follows_result();
        ASSERT_TRUE(p.report->on_test_result(a, TestOutcome::ok(), std::nullopt, "", state).is_ok());
        const std::string after_result = p.text();
        ASSERT_TRUE(p.sink->held().has_value());
        // Written text plus held text must form the whole line. On the terminal the coloured word
        // is already written and only "\n" is held; on plain output all of "ok\n" is held.
        EXPECT_EQ(after_result + *p.sink->held(), c.terminal ? "test a ... <fg:2>ok<reset>\n" : "test a ... ok\n");
        // b's start releases the held line end together with its own prefix.
        ASSERT_TRUE(p.report->on_test_start(b).is_ok());
        EXPECT_FALSE(p.sink->held().has_value());
        // The last result: no start follows, written at once.
        ASSERT_TRUE(p.report->on_test_result(b, TestOutcome::ok(), std::nullopt, "", state).is_ok());
        EXPECT_FALSE(p.sink->held().has_value());
        std::string expected = "test a ... ";
        for (const std::string& w : c.writes) expected += w;
        EXPECT_EQ(p.text(), expected);
        // Two writes on plain output and four on the terminal, matching `writes`.
        EXPECT_EQ(p.sink->writes() - first, c.writes.size());
        EXPECT_EQ(p.sink->flushes(), p.sink->writes());
    }
}

// Where the sink cannot hold text, or several tests run at once, a result
// is written when it is reported, as always.
TEST(PrettyReport, AResultIsWrittenAtOnceWhereItCannotBeHeld) {
    struct Case {
        const char* what;
        bool accept_holds;
        bool multithreaded;
        const char* text;
    };
    // Both cases call on_start_follows_result; the result still goes out at once, and nothing is
    // left held.
    const Case cases[] = {
        {"a sink that cannot hold", false, false, "test a ... ok\n"},
        {"several threads", true, true, "test a ... ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pretty p(false, false, c.multithreaded);
        if (c.accept_holds) p.sink->accept_holds();
        ConsoleState state;
        ASSERT_TRUE(p.report->on_test_start(named("a")).is_ok());
        p.report->on_start_follows_result();
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        EXPECT_EQ(p.text(), c.text);
        EXPECT_FALSE(p.sink->held().has_value());
    }
}

// In parallel, results that are already in go out as one write; the sink
// holds the lines written so far until then.
TEST(PrettyReport, ResultsThatFollowAtOnceGoOutInOneWrite) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "plain");
        // Colour is on only in the terminal case, so that case exercises colour changes between
        // held lines.
        Pretty p(terminal, terminal, /*multithreaded=*/true);
        p.sink->accept_holds();
        ConsoleState state;
        for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(p.report->on_test_start(named(name)).is_ok());
        // Given before a's and b's results but not c's: c is the last of the batch, and its line
        // is written with everything held.
        p.report->on_result_follows_result();
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        p.report->on_result_follows_result();
        ASSERT_TRUE(p.report->on_test_result(named("b"), TestOutcome::failed(), std::nullopt, "", state).is_ok());
        // On plain output nothing is written yet: both finished lines are held, in the order they
        // were reported.
        if (!terminal) {
            EXPECT_EQ(p.text(), "");
            ASSERT_TRUE(p.sink->held().has_value());
            EXPECT_EQ(*p.sink->held(), "test a ... ok\ntest b ... FAILED\n");
        }
        // c's result releases the held lines ahead of its own.
        ASSERT_TRUE(p.report->on_test_result(named("c"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        EXPECT_FALSE(p.sink->held().has_value());
        if (terminal) {
            // Colour changes go to the terminal itself: what is held goes first.
            EXPECT_EQ(p.text(),
                      "test a ... <fg:2>ok<reset>\ntest b ... <fg:1>FAILED<reset>\ntest c ... <fg:2>ok<reset>\n");
        } else {
            EXPECT_EQ(p.text(), "test a ... ok\ntest b ... FAILED\ntest c ... ok\n");
            // On plain output the three lines go out in a single write.
            EXPECT_EQ(p.sink->writes(), 1u);
        }
    }
}

// Text held back is never lost: whatever is written next, the end of the
// run, or the report's end without one, brings it out first.
TEST(PrettyReport, HeldTextComesOutBeforeAnythingElse) {
    // Shared by the three blocks below: one recorded ok result, so each summary reads "1 passed".
    ConsoleState state;
    record(state, named("a"), TestOutcome::ok());
    {
        Pretty p(false, false);
        p.sink->accept_holds();
        // No on_test_start comes first, so the text begins with the bare result word "ok".
        p.report->on_start_follows_result();
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        // The run end writes the held "ok\n" ahead of its summary, and both go out in one write.
        ASSERT_TRUE(p.report->on_run_end(state).is_ok());
        EXPECT_EQ(p.text(), "ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
        EXPECT_EQ(p.sink->writes(), 1u);
        EXPECT_FALSE(p.sink->held().has_value());
    }
    {
        Pretty p(false, false);
        p.sink->accept_holds();
        ASSERT_TRUE(p.report->on_test_start(named("a")).is_ok());
        p.report->on_start_follows_result();
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        // The timeout line also releases the held line first, so the order on screen is kept.
        ASSERT_TRUE(p.report->on_test_timeout(named("b"), Duration{60, 0}).is_ok());
        EXPECT_EQ(p.text(), "test a ... ok\ntest b has been running for over 60 seconds\n");
    }
    {
        // The report goes away (a run ended by an error): the text goes out.
        std::string text;
        // This sink accepts every hold but stores nothing, so the held text can only appear if the
        // report itself writes it through write_all.
        struct Keep final : ReportSink {
            std::string* into;
            explicit Keep(std::string* i) : into(i) {}
            IoStatus write_all(std::string_view bytes) override {
                into->append(bytes);
                return IoStatus::ok();
            }
            IoStatus flush() override { return IoStatus::ok(); }
            bool is_terminal() const override { return false; }
            IoResult<bool> set_foreground(std::uint32_t) override { return false; }
            IoResult<bool> reset_colours() override { return false; }
            bool hold(std::string_view) override { return true; }
        };
        // Default options: presumably serial and without colour, since the expected text has no
        // markers.
        auto kept = std::make_unique<PrettyReport>(std::make_unique<Keep>(&text), FormatterOptions{});
        kept->on_start_follows_result();
        ASSERT_TRUE(kept->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        EXPECT_EQ(text, "");
        // Destroying the report without a run end is what writes the held "ok\n".
        kept.reset();
        EXPECT_EQ(text, "ok\n");
    }
}

TEST(PrettyReport, ModeLabel) {
    Pretty p(true, false);
    TestDescriptor a = named("a");
    // An expected panic adds " - should panic" between the name and the dots.
    a.panic_expectation = PanicExpectation::expected();
    ConsoleState state;
    ASSERT_TRUE(p.report->on_test_start(a).is_ok());
    ASSERT_TRUE(p.report->on_test_result(a, TestOutcome::ok(), std::nullopt, "", state).is_ok());
    EXPECT_EQ(p.text(), "test a - should panic ... ok\n");
}

TEST(PrettyReport, BenchmarkNamePaddedToColumnWidth) {
    // Column width 10: after padding, "ab" takes ten characters, followed by " ... ", so nine
    // spaces separate the name from the dots.
    Pretty p(false, false, false, std::nullopt, /*column_width=*/10);
    TestDescriptor ab = named("ab");
    ab.name = realign_name(ab.name, NameAlign::PadRight);
    BenchFigures figures;
    // Only the median is set, so the spread shows "+/- 0.00". "5.00" ends in the same column as
    // "100.00" in ResultWords.
    figures.ns_iter_summ.median = 5;
    ConsoleState state;
    ASSERT_TRUE(p.report->on_test_start(ab).is_ok());
    ASSERT_TRUE(p.report->on_test_result(ab, TestOutcome::bench_result(figures), std::nullopt, "", state).is_ok());
    EXPECT_EQ(p.text(), "test ab         ... bench:           5.00 ns/iter (+/- 0.00)\n");
}

TEST(PrettyReport, ColoursOnlyOnATerminalWithColourOn) {
    struct Case {
        bool terminal;
        bool use_colour;
        const char* text;
    };
    // Colour needs both a terminal and use_colour; each of the other three combinations gives
    // plain text.
    const Case cases[] = {
        {true, true, "test a ... <fg:2>ok<reset>\n"},
        {true, false, "test a ... ok\n"},
        {false, true, "test a ... ok\n"},
        {false, false, "test a ... ok\n"},
    };
    for (const Case& c : cases) {
        Pretty p(c.terminal, c.use_colour, true);
        ConsoleState state;
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
        EXPECT_EQ(p.text(), c.text) << c.terminal << c.use_colour;
    }
}

TEST(PrettyReport, TimesWithThreeDecimalsOnlyWithTimeLimits) {
    // With TimeLimits set, 0.0004 s rounds to three decimals as 0.000 and is still shown. Without
    // limits, no time appears at all.
    const Duration tiny{0, 400'000};  // 0.0004 s
    {
        Pretty p(true, false, true, TimeLimits{});
        ConsoleState state;
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), tiny, "", state).is_ok());
        EXPECT_EQ(p.text(), "test a ... ok <0.000s>\n");
    }
    {
        Pretty p(true, false, true, std::nullopt);
        ConsoleState state;
        ASSERT_TRUE(p.report->on_test_result(named("a"), TestOutcome::ok(), tiny, "", state).is_ok());
        EXPECT_EQ(p.text(), "test a ... ok\n");
    }
}

TEST(PrettyReport, TimeColouredByClass) {
    // Integration defaults: warn 0.5 s, critical 1 s; Unknown: 60 s and 120 s.
    struct Case {
        TestKind kind;
        Duration time;
        const char* time_text;
    };
    // 0.499999999 s prints as 0.500s but stays uncoloured, because the comparison uses the exact
    // duration, not the rounded text. Exactly 0.5 s or 60 s already takes the warning colour, so
    // each threshold is inclusive.
    const Case cases[] = {
        {TestKind::Integration, Duration{0, 499'999'999}, " <0.500s>"},
        {TestKind::Integration, Duration{0, 500'000'000}, "<fg:3> <0.500s><reset>"},
        {TestKind::Integration, Duration{1, 0}, "<fg:1> <1.000s><reset>"},
        {TestKind::Unknown, Duration{59, 0}, " <59.000s>"},
        {TestKind::Unknown, Duration{60, 0}, "<fg:3> <60.000s><reset>"},
        {TestKind::Unknown, Duration{120, 0}, "<fg:1> <120.000s><reset>"},
    };
    for (const Case& c : cases) {
        Pretty p(true, true, true, TimeLimits{});
        ConsoleState state;
        ASSERT_TRUE(p.report->on_test_result(named("a", c.kind), TestOutcome::ok(), c.time, "", state).is_ok());
        EXPECT_EQ(p.text(), std::string("test a ... <fg:2>ok<reset>") + c.time_text + "\n");
    }
}

// The timeout line shows whole seconds only: 5.25 s prints as "5 seconds".
TEST(PrettyReport, TimeoutAndDoctestLines) {
    Pretty p;
    ASSERT_TRUE(p.report->on_test_timeout(named("slow_one"), Duration{60, 0}).is_ok());
    // The limit comes with the event: an injected one is the one shown.
    ASSERT_TRUE(p.report->on_test_timeout(named("slow_two"), Duration{5, 250'000'000}).is_ok());
    // Both doctest times print with two decimals: 1.5 as 1.50 and 0.125 as 0.12.
    ASSERT_TRUE(p.report->on_merged_doctest_times(1.5, 0.125).is_ok());
    EXPECT_EQ(p.text(),
              "test slow_one has been running for over 60 seconds\n"
              "test slow_two has been running for over 5 seconds\n"
              "all doctests ran in 1.50s; merged doctests compilation took 0.12s\n");
}

// The blank line before the totals depends on the counts, not on whether entries were listed:
// all-zero counts have none, and {1, 1, 1} has one without any listing. A count of 1 takes the
// singular.
TEST(PrettyReport, Listing) {
    {
        Pretty p;
        ASSERT_TRUE(p.report->on_discovery_start().is_ok());
        ASSERT_TRUE(p.report->on_test_listed(named("a"), "test").is_ok());
        ASSERT_TRUE(p.report->on_test_listed(named("b"), "test").is_ok());
        ASSERT_TRUE(p.report->on_discovery_end(DiscoveryCounts{2, 0, 0}).is_ok());
        EXPECT_EQ(p.text(), "a: test\nb: test\n\n2 tests, 0 benchmarks\n");
    }
    {
        Pretty p;
        ASSERT_TRUE(p.report->on_discovery_end(DiscoveryCounts{0, 0, 0}).is_ok());
        EXPECT_EQ(p.text(), "0 tests, 0 benchmarks\n");
    }
    {
        Pretty p;
        ASSERT_TRUE(p.report->on_discovery_end(DiscoveryCounts{1, 1, 1}).is_ok());
        EXPECT_EQ(p.text(), "\n1 test, 1 benchmark\n");
    }
}

// Only a failure with captured output gets a "---- name stdout ----" block, so alpha has none. The
// passing test's "hidden" output is left out because show_output is off. The verdict is false for
// a failing run. exec_time of 2.5 s adds "finished in 2.50s".
TEST(PrettyReport, FailedRunShowsOutputThenSortedNames) {
    Pretty p(true, true);
    ConsoleState state;
    record(state, named("zeta"), TestOutcome::failed(), "printed\n");
    record(state, named("alpha"), TestOutcome::failed(), "");
    record(state, named("ok_one"), TestOutcome::ok(), "hidden");
    state.exec_time = Duration{2, 500'000'000};
    const IoResult<bool> verdict = p.report->on_run_end(state);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());
    EXPECT_EQ(p.text(),
              "\nfailures:\n"
              "\n---- zeta stdout ----\nprinted\n\n"
              "\nfailures:\n"
              "    alpha\n"
              "    zeta\n"
              "\ntest result: <fg:1>FAILED<reset>. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 2.50s\n\n");
}

TEST(PrettyReport, FailureNamesInByteOrder) {
    // Upper case before lower case, a prefix before its extensions, digits
    // as bytes, UTF-8 after ASCII.
    Pretty p(false, false);
    ConsoleState state;
    // Duplicate names both stay. "10" sorts before "9" because '1' < '9'. "a::x" sorts before
    // "a_b" because ':' is a lower byte than '_'. The multi-byte name sorts last, after all ASCII
    // names.
    for (const char* name : {"b", "a_b", "\xc3\xa9t\xc3\xa9", "Z", "a", "a::x", "9", "10", "a"}) {
        record(state, named(name), TestOutcome::failed());
    }
    ASSERT_TRUE(p.report->on_run_end(state).is_ok());
    // No test has output, so the first "failures:" header has no blocks under it, yet it is still
    // written.
    EXPECT_EQ(p.text(),
              "\nfailures:\n"
              "\nfailures:\n"
              "    10\n    9\n    Z\n    a\n    a\n    a::x\n    a_b\n    b\n    \xc3\xa9t\xc3\xa9\n"
              "\ntest result: FAILED. 0 passed; 9 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

// A failure with no stdout but a message still gets a block, with the message shown as "note:
// boom".
TEST(PrettyReport, MessageOnlyFailureStillGetsABlock) {
    Pretty p(false, false);
    ConsoleState state;
    record(state, named("t"), TestOutcome::failed_message("boom"));
    ASSERT_TRUE(p.report->on_run_end(state).is_ok());
    EXPECT_EQ(p.text(),
              "\nfailures:\n\n---- t stdout ----\nnote: boom\n\nfailures:\n    t\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

// When every failure is a time-limit failure, both headers read "failures (time limit exceeded):".
TEST(PrettyReport, OnlyTimeLimitFailures) {
    Pretty p(false, false);
    ConsoleState state;
    record(state, named("slow"), TestOutcome::time_limit_failed());
    const IoResult<bool> verdict = p.report->on_run_end(state);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());
    EXPECT_EQ(p.text(),
              "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

// With show_output set, a passing run gets "successes" headers and lists the passed test even
// though it has no output. The ignored test is counted but not listed, and filtered_out goes
// straight into the summary.
TEST(PrettyReport, ShowOutputSuccessesSection) {
    Pretty p(false, false);
    ConsoleState state;
    state.show_output = true;
    record(state, named("quiet"), TestOutcome::ok());
    record(state, named("ignored_one"), TestOutcome::ignored());
    state.filtered_out = 4;
    const IoResult<bool> verdict = p.report->on_run_end(state);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_TRUE(verdict.value());
    EXPECT_EQ(p.text(),
              "\nsuccesses:\n\nsuccesses:\n    quiet\n"
              "\ntest result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 4 filtered out\n\n");
}

TEST(PrettyReport, InvalidUtf8OutputIsShownWithReplacementCharacters) {
    Pretty p(false, false);
    ConsoleState state;
    // Five bytes: a lone invalid byte, then "b", then a multi-byte sequence cut short at the end.
    // Each invalid part becomes one replacement character (EF BF BD).
    record(state, named("t"), TestOutcome::failed(), std::string("a\xff" "b\xe2\x82", 5));
    ASSERT_TRUE(p.report->on_run_end(state).is_ok());
    EXPECT_NE(p.text().find("---- t stdout ----\na\xEF\xBF\xBD" "b\xEF\xBF\xBD\n"), std::string::npos) << p.text();
}

// Multithreaded on a colour terminal: the prefix write succeeds, the colour change is applied, and
// the write of the word fails.
TEST(PrettyReport, FirstWriteErrorStopsTheOperation) {
    Pretty p(true, true, true);
    p.sink->fail_after(1);  // the line start goes through, the result word fails
    ConsoleState state;
    const IoStatus status = p.report->on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "", state);
    ASSERT_FALSE(status.is_ok());
    // The error kind is what the memory sink reports for an injected failure; the report passes it
    // through unchanged.
    EXPECT_EQ(status.error().kind, platform::ErrorKind::StorageFull);
    // Nothing after the failed piece: no reset, no line break.
    EXPECT_EQ(p.text(), "test a ... <fg:2>");

    // With fail_after(0) the run end's first write fails, so on_run_end returns an error and
    // nothing at all reaches the sink.
    Pretty q(false, false);
    q.sink->fail_after(0);
    ConsoleState failed_state;
    record(failed_state, named("t"), TestOutcome::failed());
    EXPECT_FALSE(q.report->on_run_end(failed_state).is_ok());
    EXPECT_EQ(q.text(), "");
}

TEST(PrettyReport, AFlakyTestNamesItsFailedAttemptsAndTheSummaryCountsIt) {
    Pretty p(true, /*use_colour=*/false);
    ConsoleState state;
    const TestDescriptor a = named("a");
    const TestDescriptor b = named("b");
    const TestDescriptor c = named("c");
    // A failed attempt. "x" sits in the third field of TestAttempt.
    const std::vector<TestAttempt> one = {TestAttempt{TestOutcome::failed(), std::nullopt, "x"}};
    const std::vector<TestAttempt> two = {one[0], one[0]};

    // a passes after one failure, b after two; c fails every attempt.
    ASSERT_TRUE(p.report->on_test_start(a).is_ok());
    // reporting_attempts is a non-owning pointer to the failed earlier attempts, read while the
    // result is reported. It is cleared once it is no longer needed. "1 of 2" counts those
    // failures and adds one for the final attempt.
    state.reporting_attempts = &one;
    ASSERT_TRUE(p.report->on_test_result(a, TestOutcome::ok(), std::nullopt, "", state).is_ok());
    ASSERT_TRUE(p.report->on_test_start(b).is_ok());
    state.reporting_attempts = &two;
    ASSERT_TRUE(p.report->on_test_result(b, TestOutcome::ok(), std::nullopt, "", state).is_ok());
    ASSERT_TRUE(p.report->on_test_start(c).is_ok());
    // c still points at `two`, but a failed result gets no flaky note; only a passing result does.
    ASSERT_TRUE(p.report->on_test_result(c, TestOutcome::failed(), std::nullopt, "", state).is_ok());
    state.reporting_attempts = nullptr;
    EXPECT_EQ(p.text(),
              "test a ... ok (flaky: 1 of 2 attempts failed)\n"
              "test b ... ok (flaky: 2 of 3 attempts failed)\n"
              "test c ... FAILED\n");

    // Results are recorded with their failed attempts, not through `record`, so that ConsoleState
    // can count flaky tests.
    for (const auto& [d, attempts, outcome] :
         {std::tuple{a, one, TestOutcome::ok()}, std::tuple{b, two, TestOutcome::ok()},
          std::tuple{c, two, TestOutcome::failed()}}) {
        FinishedTest f;
        f.descriptor = d;
        f.outcome = outcome;
        f.failed_attempts = attempts;
        state.record_result(f);
    }
    // Only a and b count, as tests that passed after failures; c failed, so it is not flaky.
    EXPECT_EQ(state.flaky, 2u);
    Pretty summary(true, false);
    ASSERT_TRUE(summary.report->on_run_end(state).is_ok());
    EXPECT_NE(summary.text().find("test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                                  "2 flaky\n"),
              std::string::npos)
        << summary.text();

    // No flaky test: the summary is as it always was.
    ConsoleState plain;
    // A state with no flaky test: the summary ends at "filtered out" and has no flaky part.
    record(plain, a, TestOutcome::ok());
    Pretty unchanged(true, false);
    ASSERT_TRUE(unchanged.report->on_run_end(plain).is_ok());
    EXPECT_NE(unchanged.text().find("0 filtered out\n"), std::string::npos) << unchanged.text();
}

}  // namespace
}  // namespace runner
