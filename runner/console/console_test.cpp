#include "console/console.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "platform/platform.hpp"
#include "runner/capture.hpp"
#include "report/formatters/factory.hpp"
#include "runner/failure.hpp"
#include "support/memory_sink.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;

// Test bodies. Only the pass or fail of fail_returning is checked, never its message, and
// bench_body's figures never reach a report because the benchmark tests script their own results.
TestResult pass() { return TestResult::success(); }
TestResult fail_returning() { return TestResult::failure("returned failure"); }
TestResult bench_body(BenchContext&) { return TestResult::success(); }

// Only the name is set and every other descriptor field keeps its default, so the expected report
// text depends on the name alone.
TestDescriptor named(const char* name) {
    TestDescriptor d;
    d.name = CaseName::static_name(name);
    return d;
}

// bench_case wraps its body in PlainBench, which is what makes bench_column_width count it as a
// benchmark; test_case defaults to a passing body.
TestCase test_case(const char* name, TestFn fn = &pass) { return TestCase{named(name), PlainTest{fn}}; }
TestCase bench_case(const char* name) { return TestCase{named(name), PlainBench{&bench_body}}; }

// exec_time keeps its default here, so the log line, the JUnit file and the slowest-tests list
// show no measured time unless a test sets it afterwards.
FinishedTest finished(const char* name, TestOutcome outcome, std::string output = {}) {
    FinishedTest f;
    f.descriptor = named(name);
    f.outcome = std::move(outcome);
    f.stdout_bytes = std::move(output);
    return f;
}

// A console run on a memory sink with a scripted engine and a clock that
// advances 250 ms per reading.
struct Console {
    // Both sink openers return views of the same MemorySink, so every format writes into `sink`
    // and the assertions read one text. Colour is forced on, so pretty output carries <fg:N> and
    // <reset> tags, and the one-thread default gives the serial line style.
    Console() {
        env.open_sink = [this] { return std::make_unique<MemorySinkView>(sink); };
        // Counts the calls, so a test can check which opener run_console picked for each format.
        env.open_machine_sink = [this]() -> IoResult<std::unique_ptr<ReportSink>> {
            ++machine_sinks;
            return std::unique_ptr<ReportSink>(std::make_unique<MemorySinkView>(sink));
        };
        env.use_colour = [](const RunOptions&) { return true; };
        env.default_threads = [] { return std::size_t{1}; };
        // run_console reads the clock once before and once after execute: 250 ms, then 500 ms, so
        // exec_time is 250 ms and every summary says "finished in 0.25s".
        env.now = [this] {
            clock += 250ms;
            return clock;
        };
    }
    // The engine emits `events` in order and then returns success.
    void script(std::vector<RunEvent> events) {
        // The events are moved into the lambda so that they outlive script(). RUNNER_TRY stops at
        // the first failing emit and returns its error, the same way the real engine would end the
        // run.
        env.execute = [this, events = std::move(events)](const RunOptions&, std::vector<TestCase>,
                                                          const EmitFn& emit) -> IoStatus {
            // A test that expects run_console to fail during setup checks that this stays 0.
            ++executions;
            for (const RunEvent& e : events) RUNNER_TRY(emit(e));
            return IoStatus::ok();
        };
    }
    IoResult<bool> run(const RunOptions& options, std::vector<TestCase> tests = {}) {
        return run_console(options, std::move(tests), env);
    }
    MemorySink sink{true};
    ConsoleEnvironment env;
    std::chrono::steady_clock::time_point clock{};
    int executions = 0;
    int machine_sinks = 0;
};

// Zero selected tests still passes. The count from FilteredOut reaches the summary even though it
// arrives before RunStart.
TEST(RunConsole, NoSelectedTestIsASuccess) {
    Console c;
    c.script({FilteredOut{3}, RunStart{0, std::nullopt}});
    const IoResult<bool> verdict = c.run(RunOptions{});
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_TRUE(verdict.value());
    EXPECT_EQ(c.sink.text(),
              "\nrunning 0 tests\n"
              "\ntest result: <fg:2>ok<reset>. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; "
              "finished in 0.25s\n\n");
}

// Ignored and benchmark results leave the verdict true; a plain failure and a time-limit failure
// each make it false.
TEST(RunConsole, VerdictFollowsTheFailures) {
    BenchFigures figures;
    struct Case {
        const char* label;
        std::vector<RunEvent> events;
        bool verdict;
    };
    const Case cases[] = {
        {"ignored and bench only",
         {FilteredOut{0}, RunStart{2, std::nullopt},
          TestFinished{finished("i", TestOutcome::ignored())},
          TestFinished{finished("b", TestOutcome::bench_result(figures))}},
         true},
        {"one failure",
         {FilteredOut{0}, RunStart{2, std::nullopt}, TestFinished{finished("a", TestOutcome::ok())},
          TestFinished{finished("f", TestOutcome::failed())}},
         false},
        {"time limit",
         {FilteredOut{0}, RunStart{1, std::nullopt},
          TestFinished{finished("s", TestOutcome::time_limit_failed())}},
         false},
    };
    // A fresh Console per case, so neither the sink text nor the script carries over from the
    // previous case.
    for (const Case& test : cases) {
        Console c;
        c.script(test.events);
        const IoResult<bool> verdict = c.run(RunOptions{});
        ASSERT_TRUE(verdict.is_ok()) << test.label;
        EXPECT_EQ(verdict.value(), test.verdict) << test.label;
    }
}

// With fail_fast, one result out of three announced passes the completeness check in run_console.
// The summary counts only what was recorded: 0 passed, 1 failed.
TEST(RunConsole, FailFastMaySummariseFewerResults) {
    Console c;
    c.script({FilteredOut{0}, RunStart{3, std::nullopt}, TestFinished{finished("a", TestOutcome::failed())}});
    RunOptions options;
    options.fail_fast = true;
    const IoResult<bool> verdict = c.run(options);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());
    EXPECT_NE(c.sink.text().find("test result: <fg:1>FAILED<reset>. 0 passed; 1 failed;"), std::string::npos)
        << c.sink.text();
}

// Without fail_fast, 1 result out of 2 announced trips the check after execute returns.
// fail_static throws the FailureSignal caught here, so on_run_end never runs and no summary
// appears.
TEST(RunConsole, MissingResultsAreAnInternalError) {
    Console c;
    c.script({FilteredOut{0}, RunStart{2, std::nullopt}, TestFinished{finished("a", TestOutcome::ok())}});
    std::string message;
    try {
        (void)c.run(RunOptions{});
    } catch (const FailureSignal& signal) {
        message = std::string(payload_text(signal.payload()).value_or(""));
    }
    EXPECT_EQ(message, "assertion failed: opts.fail_fast || st.current_test_count() == st.total");
    // Stopped before the summary.
    EXPECT_EQ(c.sink.text().find("test result"), std::string::npos);
}

// The log lives in a directory that does not exist. create_output_file fails after the sink is
// opened, but before execute runs and before anything is written.
TEST(RunConsole, LogFileThatCannotBeCreatedStopsBeforeTheEngine) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    Console c;
    c.script({FilteredOut{0}, RunStart{0, std::nullopt}});
    RunOptions options;
    options.logfile = platform::join_path(platform::join_path(dir.value().path(), "missing"), "run.log");
    const IoResult<bool> verdict = c.run(options);
    ASSERT_FALSE(verdict.is_ok());
    EXPECT_EQ(c.executions, 0);
    EXPECT_EQ(c.sink.text(), "");
}

// One line per finished test. Test a has no exec_time, so its line has no time. Duration{1,
// 500'000'000} is 1.5 s, which the log writes as <1.500s> after the failure message and the name.
TEST(RunConsole, LogFileHoldsOneLinePerResult) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    Console c;
    FinishedTest timed = finished("b", TestOutcome::failed_message("boom"));
    timed.exec_time = Duration{1, 500'000'000};
    c.script({FilteredOut{0}, RunStart{2, std::nullopt}, TestFinished{finished("a", TestOutcome::ok())},
              TestFinished{timed}});
    RunOptions options;
    options.logfile = platform::join_path(dir.value().path(), "run.log");
    ASSERT_TRUE(c.run(options).is_ok());
    IoResult<std::string> log = platform::read_file(*options.logfile);
    ASSERT_TRUE(log.is_ok());
    EXPECT_EQ(log.value(), "ok a\nfailed: boom b <1.500s>\n");
}

// The first write (the running line) succeeds and the next one fails. With two threads the result
// line goes out whole when the test finishes. emit hands the StorageFull error back to the engine,
// which returns it from run_console, so the summary is never written.
TEST(RunConsole, SinkErrorEndsTheRunWithoutSummary) {
    Console c;
    c.sink.fail_after(1);  // the running line goes out, the first result fails
    bool emit_failed = false;
    c.env.execute = [&](const RunOptions&, std::vector<TestCase>, const EmitFn& emit) -> IoStatus {
        RUNNER_TRY(emit(FilteredOut{0}));
        RUNNER_TRY(emit(RunStart{1, std::nullopt}));
        IoStatus status = emit(TestFinished{finished("a", TestOutcome::ok())});
        emit_failed = !status.is_ok();
        return status;
    };
    RunOptions options;
    options.test_threads = 2;
    const IoResult<bool> verdict = c.run(options);
    ASSERT_FALSE(verdict.is_ok());
    EXPECT_TRUE(emit_failed);
    EXPECT_EQ(verdict.error().kind, platform::ErrorKind::StorageFull);
    EXPECT_EQ(c.sink.text(), "\nrunning 1 test\n");
}

// The cases are: an explicit 1 beats a default of 8 (serial), an explicit 2 gives parallel, and
// with no option the default decides. In serial style "test a ... " is written at TestStart and
// ends at the result; in parallel style the whole line is written at the result. The final text is
// the same either way.
TEST(RunConsole, ThreadCountDecidesTheLineStyle) {
    struct Case {
        std::optional<std::size_t> test_threads;
        std::size_t default_threads;
        bool line_start_at_test_start;
    };
    const Case cases[] = {{1, 8, true}, {2, 1, false}, {std::nullopt, 1, true}, {std::nullopt, 4, false}};
    for (const Case& test : cases) {
        Console c;
        // Captures the case by reference; the lambda is used only within this iteration.
        c.env.default_threads = [&] { return test.default_threads; };
        std::string after_start;
        c.env.execute = [&](const RunOptions&, std::vector<TestCase>, const EmitFn& emit) -> IoStatus {
            RUNNER_TRY(emit(FilteredOut{0}));
            RUNNER_TRY(emit(RunStart{1, std::nullopt}));
            RUNNER_TRY(emit(TestStart{named("a")}));
            after_start = c.sink.text();
            return emit(TestFinished{finished("a", TestOutcome::ok())});
        };
        RunOptions options;
        options.test_threads = test.test_threads;
        ASSERT_TRUE(c.run(options).is_ok());
        EXPECT_EQ(after_start.ends_with("test a ... "), test.line_start_at_test_start);
        EXPECT_NE(c.sink.text().find("test a ... <fg:2>ok<reset>\n"), std::string::npos);
    }
}

// Checks that run_console calls default_threads at most once, and only when test_threads is empty.
TEST(RunConsole, TheDefaultThreadCountIsOnlyAskedForWithoutTheOption) {
    // The default reads TEST_THREADS, which is fatal when malformed: with
    // --test-threads it must not be read at all.
    for (const std::optional<std::size_t> threads : {std::optional<std::size_t>(3), std::optional<std::size_t>()}) {
        Console c;
        int asked = 0;
        c.env.default_threads = [&] {
            ++asked;
            return std::size_t{2};
        };
        c.script({FilteredOut{0}, RunStart{0, std::nullopt}});
        RunOptions options;
        options.test_threads = threads;
        ASSERT_TRUE(c.run(options).is_ok());
        EXPECT_EQ(asked, threads ? 0 : 1);
    }
}

// The benchmarks are "ab" (2 bytes) and "longer_name" (11); the longer plain test name does not
// count. The width is 11, so "ab" gets 9 spaces of padding plus the separator space before "...".
// Only a name realigned with PadRight is padded.
TEST(RunConsole, BenchmarkNamesArePaddedToTheLongestBenchmarkName) {
    Console c;
    TestDescriptor padded = named("ab");
    padded.name = realign_name(padded.name, NameAlign::PadRight);
    FinishedTest result;
    result.descriptor = padded;
    result.outcome = TestOutcome::bench_result(BenchFigures{});
    c.script({FilteredOut{0}, RunStart{1, std::nullopt}, TestStart{padded}, TestFinished{result}});
    RunOptions options;
    options.color = ColorMode::Never;
    // Colour is turned off in both places so the expected text has no tags.
    c.env.use_colour = [](const RunOptions&) { return false; };
    ASSERT_TRUE(c.run(options, {bench_case("ab"), bench_case("longer_name"), test_case("the_longest_test_name")})
                    .is_ok());
    EXPECT_NE(c.sink.text().find("test ab          ... bench:"), std::string::npos) << c.sink.text();
}

// Each format must build, report the failing test by name and flush its sink at least once:
// run_console always flushes after on_run_end.
TEST(RunConsole, EveryFormatBuildsAndReports) {
    for (ReportFormat format : {ReportFormat::Pretty, ReportFormat::Terse, ReportFormat::Json, ReportFormat::Junit}) {
        Console c;
        c.script({FilteredOut{0}, RunStart{1, std::nullopt}, TestStart{named("a")},
                  TestFinished{finished("a", TestOutcome::failed(), "out\n")}});
        RunOptions options;
        options.format = format;
        const IoResult<bool> verdict = c.run(options);
        ASSERT_TRUE(verdict.is_ok()) << static_cast<int>(format);
        EXPECT_FALSE(verdict.value());
        EXPECT_NE(c.sink.text().find('a'), std::string::npos) << static_cast<int>(format);
        EXPECT_GE(c.sink.flushes(), 1u);
    }
}

// After each event, the gap between writes and flushes must be 0. FilteredOut reaches no
// formatter, so the four writes come from the other three events and the run's end.
TEST(RunConsole, EachJsonLineIsFlushedAsItIsWritten) {
    // A crash must find every reported event already handed to the OS.
    Console c;
    std::vector<std::size_t> unflushed_after_event;
    c.env.execute = [&](const RunOptions&, std::vector<TestCase>, const EmitFn& emit) -> IoStatus {
        for (const RunEvent& event : std::vector<RunEvent>{FilteredOut{0}, RunStart{1, std::nullopt},
                                                            TestStart{named("a")},
                                                            TestFinished{finished("a", TestOutcome::ok())}}) {
            RUNNER_TRY(emit(event));
            unflushed_after_event.push_back(c.sink.writes() - c.sink.flushes());
        }
        return IoStatus::ok();
    };
    RunOptions options;
    options.format = ReportFormat::Json;
    ASSERT_TRUE(c.run(options).is_ok());
    EXPECT_EQ(unflushed_after_event, (std::vector<std::size_t>{0, 0, 0, 0}));
    EXPECT_EQ(c.sink.writes(), 4u);
}

// Only Json and Junit take the machine sink; Pretty and Terse use open_sink.
TEST(RunConsole, MachineReadableFormatsWriteToTheirOwnSink) {
    for (ReportFormat format : {ReportFormat::Pretty, ReportFormat::Terse, ReportFormat::Json, ReportFormat::Junit}) {
        Console c;
        c.script({FilteredOut{0}, RunStart{0, std::nullopt}});
        RunOptions options;
        options.format = format;
        ASSERT_TRUE(c.run(options).is_ok());
        const bool machine = format == ReportFormat::Json || format == ReportFormat::Junit;
        EXPECT_EQ(c.machine_sinks, machine ? 1 : 0) << static_cast<int>(format);
    }
}

// The opener's error is returned unchanged, and the engine never runs.
TEST(RunConsole, AMachineSinkThatCannotBeOpenedStopsBeforeTheEngine) {
    Console c;
    c.script({FilteredOut{0}, RunStart{0, std::nullopt}});
    c.env.open_machine_sink = []() -> IoResult<std::unique_ptr<ReportSink>> {
        return platform::Error::custom(platform::ErrorKind::InvalidInput, "no standard output");
    };
    RunOptions options;
    options.format = ReportFormat::Json;
    const IoResult<bool> result = c.run(options);
    ASSERT_FALSE(result.is_ok());
    EXPECT_EQ(result.error().message, "no standard output");
    EXPECT_EQ(c.executions, 0);
}

// Uses the default environment's engine with a filter on "a": a_pass and a_fail run in order on
// one thread, and "skipped" becomes 1 filtered out.
TEST(RunConsole, WithTheRealEngine) {
    Console c;
    c.env.execute = ConsoleEnvironment{}.execute;
    RunOptions options;
    options.test_threads = 1;
    options.filters = {"a"};
    const IoResult<bool> verdict =
        c.run(options, {test_case("a_pass"), test_case("a_fail", &fail_returning), test_case("skipped")});
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());
    const std::string& text = c.sink.text();
    // An rfind at position 0 is a starts-with check on the report.
    EXPECT_EQ(text.rfind("\nrunning 2 tests\ntest a_pass ... <fg:2>ok<reset>\ntest a_fail ... <fg:1>FAILED<reset>\n"
                         "\nfailures:\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nfailures:\n    a_fail\n\ntest result: <fg:1>FAILED<reset>. 1 passed; 1 failed; 0 ignored; "
                        "0 measured; 1 filtered out; finished in 0.25s\n\n"),
              std::string::npos)
        << text;
}

// Calls handle_run_event directly: no colour, multithreaded, so each result line is written whole.
// Seed 9 shows in the running line, and the 7-second timeout line goes out between the start and
// the result.
TEST(HandleRunEvent, CountsAndForwards) {
    MemorySink sink(false);
    auto formatter =
        make_formatter(run_formatter_options(RunOptions{}, false, 0, true), std::make_unique<MemorySinkView>(sink));
    ConsoleState state;
    ASSERT_TRUE(handle_run_event(state, *formatter, FilteredOut{5}).is_ok());
    EXPECT_EQ(state.filtered_out, 5u);
    EXPECT_EQ(sink.text(), "");
    ASSERT_TRUE(handle_run_event(state, *formatter, RunStart{2, 9}).is_ok());
    EXPECT_EQ(state.total, 2u);
    ASSERT_TRUE(handle_run_event(state, *formatter, TestTimeout{named("slow"), Duration{7, 0}}).is_ok());
    ASSERT_TRUE(handle_run_event(state, *formatter, TestFinished{finished("a", TestOutcome::ok())}).is_ok());
    EXPECT_EQ(state.passed, 1u);
    EXPECT_EQ(sink.text(),
              "\nrunning 2 tests (shuffle seed: 9)\n"
              "test slow has been running for over 7 seconds\n"
              "test a ... ok\n");
}

// A serial result that the next start follows reaches the pretty report
// through the wrappers a run may put around it (the slowest-tests list, a
// GitHub report beside it), and goes out with that start: one write fewer,
// the same bytes.
TEST(RunConsole, AResultGoesOutWithTheStartThatFollowsIt) {
    // The only difference between the two versions is the flag set on a's result, which tells the
    // formatter that b's start comes next.
    const auto events = [](bool follows) {
        return std::vector<RunEvent>{FilteredOut{0},        RunStart{2, std::nullopt},
                                     TestStart{named("a")}, TestFinished{finished("a", TestOutcome::ok()), follows},
                                     TestStart{named("b")}, TestFinished{finished("b", TestOutcome::ok())}};
    };
    struct Case {
        const char* what;
        std::optional<std::size_t> durations;
        bool github_actions;
    };
    // durations wraps the pretty report in DurationsFormatter; github_actions tees a GithubReport
    // whose commands go through BorrowedSink to the same sink.
    const Case cases[] = {
        {"plain", std::nullopt, false},
        {"slowest tests", 5, false},
        {"GitHub report beside it", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.durations = c.durations;
        options.github_actions = c.github_actions;
        // Indexed by `follows`: slot 0 without the flag, slot 1 with it.
        std::string texts[2];
        std::size_t writes[2] = {0, 0};
        for (const bool follows : {false, true}) {
            Console console;
            console.env.use_colour = [](const RunOptions&) { return false; };
            console.sink.accept_holds();
            console.script(events(follows));
            ASSERT_TRUE(console.run(options).is_ok());
            // Nothing may still be held once the run has ended.
            EXPECT_FALSE(console.sink.held().has_value());
            texts[follows] = console.sink.text();
            writes[follows] = console.sink.writes();
        }
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_NE(texts[1].find("test a ... ok\ntest b ... ok\n"), std::string::npos) << texts[1];
        // With the flag, the bytes are the same and there is exactly one write fewer.
        EXPECT_EQ(writes[1] + 1, writes[0]);
    }
}

// A formatter that records whether it saw the result before it was counted.
class ProbeFormatter final : public ReportFormatter {
public:
    // Records how many results the state had counted when this result arrived. With `fail` set it
    // returns BrokenPipe instead.
    IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, const std::optional<Duration>&,
                            std::string_view, const ConsoleState& state) override {
        ++calls;
        counted_when_called = state.current_test_count();
        if (fail) return platform::Error::custom(platform::ErrorKind::BrokenPipe, "gone");
        return IoStatus::ok();
    }
    IoResult<bool> on_run_end(const ConsoleState&) override { return true; }
    int calls = 0;
    // Starts at 99, so a call that never happened cannot pass for a count of 0.
    std::size_t counted_when_called = 99;
    bool fail = false;
};

// Every write fails with StorageFull while flush succeeds, so only log_result can fail.
class FailingLog final : public platform::OutputFile {
public:
    platform::Status write_all(std::string_view) override {
        return platform::Error::custom(platform::ErrorKind::StorageFull, "log full");
    }
    platform::Status flush() override { return {}; }
};

// When the formatter sees the result, the count is still 0; record_result raises passed to 1 only
// afterwards.
TEST(HandleRunEvent, FormatterSeesTheStateBeforeCounting) {
    ProbeFormatter probe;
    ConsoleState state;
    ASSERT_TRUE(handle_run_event(state, probe, TestFinished{finished("a", TestOutcome::ok())}).is_ok());
    EXPECT_EQ(probe.counted_when_called, 0u);
    EXPECT_EQ(state.passed, 1u);
}

// The log write fails first: the formatter is never called and nothing is counted.
TEST(HandleRunEvent, FailedLogWriteSkipsFormatterAndCounting) {
    ProbeFormatter probe;
    ConsoleState state;
    state.log = std::make_unique<FailingLog>();
    const IoStatus status = handle_run_event(state, probe, TestFinished{finished("a", TestOutcome::ok())});
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(status.error().message, "log full");
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(state.current_test_count(), 0u);
}

// The formatter is called once and fails, so record_result is skipped: no failed count, no entry
// in failure_list.
TEST(HandleRunEvent, FailedFormatterCallSkipsCounting) {
    ProbeFormatter probe;
    probe.fail = true;
    ConsoleState state;
    const IoStatus status = handle_run_event(state, probe, TestFinished{finished("a", TestOutcome::failed())});
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(state.failed, 0u);
    EXPECT_TRUE(state.failure_list.empty());
}

// The output of a passing test is dropped once the console has handled its
// result, but the outcome is only final after the worker was joined: one
// that fails after it sent Ok still shows its output under failures.
TEST(RunConsole, ATestThatFailsAfterReportingSuccessKeepsItsOutput) {
    // Runs on one thread and on two. The after_report hook fails test 0 ("late") after it has
    // already reported Ok.
    for (const std::size_t threads : {1u, 2u}) {
        Console c;
        c.env.execute = [](const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit) {
            EngineSettings settings;
            settings.after_report = [](TestNumber id) {
                // fail() raises the runner's failure inside the engine once the report for test 0
                // has gone out.
                if (id == 0) fail("late failure (expected in this test)");
            };
            return execute_tests(options, std::move(tests), emit, settings);
        };
        std::vector<TestCase> tests;
        tests.push_back(TestCase{named("late"), OwnedTest{[] {
                                     print_out("printed by late\n");
                                     return TestResult::success();
                                 }}});
        tests.push_back(TestCase{named("quiet"), OwnedTest{[] {
                                     print_out("printed by quiet\n");
                                     return TestResult::success();
                                 }}});
        RunOptions options;
        options.test_threads = threads;
        const IoResult<bool> verdict = c.run(options, std::move(tests));
        ASSERT_TRUE(verdict.is_ok());
        EXPECT_FALSE(verdict.value());
        const std::string& text = c.sink.text();
        // late's captured output survives and is shown under failures with the note. quiet passed,
        // so its output is dropped.
        EXPECT_NE(text.find("\nfailures:\n\n---- late stdout ----\nprinted by late\n"
                            "note: panicked after reporting success\n"),
                  std::string::npos)
            << threads << " thread(s):\n"
            << text;
        EXPECT_EQ(text.find("printed by quiet"), std::string::npos) << threads << " thread(s)";
    }
}

TEST(SummaryShowsOutputs, OnlyTheHumanReadableReports) {
    EXPECT_TRUE(summary_shows_outputs(ReportFormat::Pretty));
    EXPECT_TRUE(summary_shows_outputs(ReportFormat::Terse));
    EXPECT_FALSE(summary_shows_outputs(ReportFormat::Json));
    EXPECT_FALSE(summary_shows_outputs(ReportFormat::Junit));
}

// Each case runs with no thread option, 1 and 8, which shows that the thread count never changes
// the answer.
TEST(ColourEnabled, Rules) {
    struct Case {
        ColorMode mode;
        bool no_capture;
        bool tty;
        bool expected;
    };
    const Case cases[] = {
        {ColorMode::Always, false, false, true},
        {ColorMode::Always, true, false, true},
        {ColorMode::Never, false, true, false},
        {ColorMode::Auto, false, true, true},
        {ColorMode::Auto, false, false, false},
        {ColorMode::Auto, true, true, false},
    };
    for (const Case& c : cases) {
        for (std::optional<std::size_t> threads : {std::optional<std::size_t>{}, std::optional<std::size_t>{1},
                                                   std::optional<std::size_t>{8}}) {
            RunOptions options;
            options.color = c.mode;
            options.no_capture = c.no_capture;
            options.test_threads = threads;
            EXPECT_EQ(colour_enabled(options, c.tty), c.expected)
                << static_cast<int>(c.mode) << " " << c.no_capture << " " << c.tty;
        }
    }
    // Always and Never return without asking whether standard output is a terminal, so these
    // checks hold on any machine.
    RunOptions always;
    always.color = ColorMode::Always;
    EXPECT_TRUE(colour_enabled(always));
    RunOptions never;
    never.color = ColorMode::Never;
    EXPECT_FALSE(colour_enabled(never));
}

// Auto with no_capture is false on any machine, because the rule needs capture as well as a
// terminal.
TEST(ColourRule, ChoiceAndAuto) {
    RunOptions options;
    options.color = ColorMode::Always;
    options.no_capture = true;
    EXPECT_TRUE(colour_enabled(options));
    options.color = ColorMode::Never;
    options.no_capture = false;
    EXPECT_FALSE(colour_enabled(options));
    // Auto never colours without capture, terminal or not.
    options.color = ColorMode::Auto;
    options.no_capture = true;
    EXPECT_FALSE(colour_enabled(options));
}

// An empty list gives 0. For "abc", a plain test and "de", the keys are 3, 0 and 2, so the width
// is 3. For the equal "ab" and "cd", the last one wins, with width 2.
TEST(BenchColumnWidth, LongestBenchmarkName) {
    EXPECT_EQ(bench_column_width({}), 0u);
    EXPECT_EQ(bench_column_width({bench_case("abc"), test_case("a_much_longer_test"), bench_case("de")}), 3u);
    EXPECT_EQ(bench_column_width({bench_case("ab"), bench_case("cd")}), 2u);
}

// The file holds exactly the document --format junit prints for the same
// run, while the console keeps its own format.
TEST(RunConsole, JunitFileBesideTheConsoleReport) {
    // The file is generated from a pretty console run. The fixed wall clock of 86410 s is one day
    // and 10 s after the epoch, which gives the timestamp 1970-01-02T00:00:10; the suite time of
    // 0.25 comes from the fixture clock.
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    const std::vector<RunEvent> events = {FilteredOut{1}, RunStart{2, std::nullopt},
                                          TestFinished{finished("a", TestOutcome::ok())},
                                          TestFinished{finished("b", TestOutcome::failed_message("boom"), "out\n")}};
    Console pretty;
    pretty.script(events);
    pretty.env.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(86410)); };
    pretty.env.host_name = [] { return std::string("ci-7"); };
    RunOptions options;
    const std::string path = platform::join_path(dir.value().path(), "out.xml");
    options.junit_file = platform::to_native_path(path);
    // A file already at the path must be replaced as a whole by the published document.
    ASSERT_TRUE(platform::write_file(path, "an older document").is_ok());
    const IoResult<bool> verdict = pretty.run(options);
    ASSERT_TRUE(verdict.is_ok());
    EXPECT_FALSE(verdict.value());
    EXPECT_EQ(pretty.sink.text().rfind("\nrunning 2 tests\n", 0), 0u) << pretty.sink.text();
    // The file flavour, whatever the console's format.
    EXPECT_EQ(platform::read_file(path).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
              "<testsuite name=\"test\" package=\"test\" id=\"0\" tests=\"2\" failures=\"1\" errors=\"0\" "
              "skipped=\"0\" time=\"0.25\" timestamp=\"1970-01-02T00:00:10\" hostname=\"ci-7\">\n<properties/>\n"
              "<testcase classname=\"unknown\" name=\"a\" time=\"0\"/>\n"
              "<testcase classname=\"unknown\" name=\"b\" time=\"0\"><failure "
              "message=\"boom\" type=\"failure\">boom</failure><system-out><![CDATA[out]]>&#xA;<![CDATA[]]>"
              "</system-out></testcase>\n<system-out/>\n<system-err/>\n</testsuite>\n</testsuites>\n");
    // Nothing else is left beside it.
    const auto entries = platform::list_directory(dir.value().path());
    // After the move into place, no temporary file is left in the directory.
    ASSERT_TRUE(entries.is_ok());
    ASSERT_EQ(entries.value().size(), 1u);
    EXPECT_EQ(entries.value()[0].name, "out.xml");
}

// publish_file runs after the summary. A path in a directory that does not exist makes the run
// return NotFound and leaves no file.
TEST(RunConsole, JunitFileThatCannotBeWrittenFailsTheRun) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    Console c;
    c.script({FilteredOut{0}, RunStart{1, std::nullopt}, TestFinished{finished("a", TestOutcome::ok())}});
    RunOptions options;
    const std::string path = platform::join_path(platform::join_path(dir.value().path(), "missing"), "out.xml");
    options.junit_file = platform::to_native_path(path);
    const IoResult<bool> verdict = c.run(options);
    ASSERT_FALSE(verdict.is_ok());
    EXPECT_EQ(verdict.error().kind, platform::ErrorKind::NotFound);
    EXPECT_FALSE(platform::path_exists(path));
}

// A report file and --durations make run_console pass measure_times to the engine. The console
// text matches an untimed run plus the slowest-tests list, where 0.125 s is shown as 0.13s while
// the JSON file keeps 0.125.
TEST(RunConsole, ReportFilesGetMeasuredTimesTheConsoleDoesNotShow) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    FinishedTest timed = finished("a", TestOutcome::ok());
    timed.exec_time = Duration{0, 125'000'000};
    const std::vector<RunEvent> events = {FilteredOut{0}, RunStart{1, std::nullopt}, TestFinished{timed}};
    Console plain;
    plain.script(events);
    ASSERT_TRUE(plain.run(RunOptions{}).is_ok());

    Console c;
    std::optional<bool> measured;
    c.env.execute = [&](const RunOptions& options, std::vector<TestCase>, const EmitFn& emit) -> IoStatus {
        // Captured by reference, so a later run that reuses this lambda overwrites the value.
        measured = options.measure_times;
        for (const RunEvent& e : events) RUNNER_TRY(emit(e));
        return IoStatus::ok();
    };
    RunOptions options;
    const std::string path = platform::join_path(dir.value().path(), "r.jsonl");
    options.reports.push_back(ReportFile{ReportFile::Format::Json, platform::to_native_path(path)});
    options.durations = 5;
    ASSERT_TRUE(c.run(options).is_ok());
    EXPECT_EQ(measured, std::optional<bool>(true));
    EXPECT_EQ(c.sink.text(), plain.sink.text() + "slowest 1 tests:\n    0.13s a\n\n");
    EXPECT_NE(platform::read_file(path).value().find("\"name\": \"a\", \"event\": \"ok\", \"exec_time\": 0.125"),
              std::string::npos)
        << platform::read_file(path).value();

    // Without report files, --durations or GitHub Actions, nothing is timed.
    Console untimed;
    // Reuses c's lambda, so `measured` now reports the untimed run's options: false.
    untimed.env.execute = c.env.execute;
    ASSERT_TRUE(untimed.run(RunOptions{}).is_ok());
    EXPECT_EQ(measured, std::optional<bool>(false));
}

}  // namespace
}  // namespace runner
