// The console run: the main-thread side of running tests. Builds the report
// formatter, opens the log file, drives the execution engine with
// handle_run_event, keeps the run's tally and asks the formatter for the
// summary, whose answer is the verdict.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "cli/concurrency.hpp"
#include "cli/options.hpp"
#include "model/model.hpp"
#include "platform/system.hpp"
#include "report/report.hpp"
#include "run/engine.hpp"
#include "run/supervisor.hpp"
#include "model/io.hpp"
#include "runner/model.hpp"

namespace runner {

// The sink every report of this process writes to: standard output, through
// the terminal when one can be opened.
std::unique_ptr<ReportSink> open_report_sink();

// The sink of a machine-readable report (JSON, JUnit): for as long as it
// exists, the process's standard output points at standard error (so that
// printf, raw writes and children with inherited streams cannot land inside
// the report), and the report alone goes to the original standard output,
// unbuffered. Bytes the C runtime still held for standard output when it was
// opened (printed before main without a line end) go to standard error too;
// with standard error closed, stray output is dropped. Once opened, the
// diversion lasts until the process ends, even after the sink is destroyed:
// workers left behind, detached threads and exit work may still write, and
// nothing may follow the report's last line.
IoResult<std::unique_ptr<ReportSink>> open_diverted_report_sink();

// Whether the human-readable reports colour their words: Always yes, Never
// no, Auto when output is captured (no --no-capture) and standard output is
// a terminal. The thread count plays no part.
bool colour_enabled(const RunOptions& options);
bool colour_enabled(const RunOptions& options, bool stdout_is_terminal);

// The width benchmark names are padded to: the byte length of the longest
// benchmark name (the last of equal ones); 0 for an empty list.
std::size_t bench_column_width(const std::vector<TestCase>& tests);

// How the formatter of a run is set up: the format and time limits of the
// options, the colour rule's answer, the benchmark column width and whether
// tests run on more than one thread.
FormatterOptions run_formatter_options(const RunOptions& options, bool use_colour, std::size_t column_width,
                                       bool multithreaded);

// Whether the summary of a report in `format` shows captured outputs from
// the console state's lists (the successes and failures sections of the
// pretty and terse reports); the JSON and JUnit reports never read them.
bool summary_shows_outputs(ReportFormat format);

// The emit callback's work for one event: counts, log line, formatter call.
// For a finished test: log line, then the formatter (which sees the state
// without this result), then counting; the first error ends the call.
IoStatus handle_run_event(ConsoleState& state, ReportFormatter& formatter, const RunEvent& event);

// What a console run uses from the outside world; tests replace parts of it.
struct ConsoleEnvironment {
    std::function<std::unique_ptr<ReportSink>()> open_sink = open_report_sink;
    // The sink for the JSON and JUnit formats.
    std::function<IoResult<std::unique_ptr<ReportSink>>()> open_machine_sink = open_diverted_report_sink;
    std::function<IoStatus(const RunOptions&, std::vector<TestCase>, const EmitFn&)> execute =
        [](const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit) {
            // --recover: the tests run in worker processes (run/supervisor.hpp).
            if (options.recover) return execute_supervised(options, std::move(tests), emit);
            return execute_tests(options, std::move(tests), emit);
        };
    std::function<bool(const RunOptions&)> use_colour = [](const RunOptions& options) { return colour_enabled(options); };
    // The worker count when --test-threads is absent.
    std::function<std::size_t()> default_threads = [] { return default_thread_count(); };
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // The time and machine a JUnit report file names.
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::string()> host_name = [] { return platform::host_name(); };
};

// Whether the run measures every test's time, --report-time or not: a
// report file (--report, XML_OUTPUT_FILE), --durations or GitHub Actions
// needs the times; the console shows them only with --report-time.
bool run_measures_times(const RunOptions& options);

// Runs the tests and writes the report. Returns the verdict (true when no
// test failed) or the first I/O error, in which case no summary is written.
IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests);
IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests, const ConsoleEnvironment& env);

}  // namespace runner
