// The report interface shared by the four formatters and the console state
// of a run. The sink they write to is in sink.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.hpp"
#include "cli/time_limits.hpp"
#include "model/model.hpp"
#include "report/sink.hpp"
#include "model/io.hpp"
#include "runner/model.hpp"

namespace runner {

struct DiscoveryCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Whether any report shows the captured output of a test that ended with
// `outcome`: a failure's always (failures sections, the JSON "stdout"
// member, JUnit system-out), a passing test's only with --show-output
// (successes section, JSON "stdout", JUnit system-out), a benchmark's never.
// The run's tally and the JUnit report keep an output only when it is
// shown, so a passing test's output is released once its result has been
// handled. The outcome must be final: a worker that fails after reporting
// success turns its Ok into a failure when it is joined.
bool output_is_shown(const TestOutcome& outcome, bool show_output);

// A finished test made of one attempt's parts, with no test number and no
// earlier attempts: what a formatter that reads finished tests makes of a
// plain result.
FinishedTest finished_test(const TestDescriptor& descriptor, const TestOutcome& outcome,
                           const std::optional<Duration>& exec_time, std::string_view output);

// The run's tally, kept by the console run on the main thread.
struct ConsoleState {
    std::unique_ptr<platform::OutputFile> log;
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::optional<Duration> exec_time;
    std::vector<std::pair<TestDescriptor, std::string>> failure_list;
    std::vector<std::pair<TestDescriptor, std::string>> success_list;
    std::vector<std::pair<TestDescriptor, std::string>> ignored_list;
    std::vector<std::pair<TestDescriptor, std::string>> time_limit_failure_list;
    bool show_output = false;
    // Whether the report's summary shows the lists' outputs: the pretty and
    // terse reports do (the successes section with show_output); the JSON
    // and JUnit reports write a test's output with its result, if at all,
    // and never look back at these lists.
    bool summary_shows_outputs = true;
    // Tests that passed after failed attempts (retries); the pretty and
    // terse summaries name the count when it is not 0.
    std::size_t flaky = 0;
    // While a formatter reports a result: the failed attempts before it
    // (empty without retries); null otherwise.
    const std::vector<TestAttempt>* reporting_attempts = nullptr;

    // Writes the log line when the log file is open.
    IoStatus log_result(const FinishedTest& finished);
    // Counts the result and keeps what the summary needs (a passing test
    // only when the summary shows the successes: keeps_successes()).
    void record_result(const FinishedTest& finished);
    // Whether success_list is kept: the pretty and terse summaries show the
    // passing tests and their outputs with show_output.
    bool keeps_successes() const { return show_output && summary_shows_outputs; }
    std::size_t current_test_count() const { return passed + failed + ignored + measured; }
};

// The interface of the pretty, terse, JSON and JUnit formatters. Every
// formatter reports results and ends a run; the other operations write
// nothing unless a formatter says otherwise.
class ReportFormatter {
public:
    virtual ~ReportFormatter() = default;
    virtual IoStatus on_discovery_start() { return IoStatus::ok(); }
    virtual IoStatus on_test_listed(const TestDescriptor& /*descriptor*/, std::string_view /*kind*/) {
        return IoStatus::ok();
    }
    virtual IoStatus on_discovery_end(const DiscoveryCounts& /*counts*/) { return IoStatus::ok(); }
    virtual IoStatus on_run_start(std::size_t /*test_count*/, std::optional<std::uint64_t> /*shuffle_seed*/) {
        return IoStatus::ok();
    }
    virtual IoStatus on_test_start(const TestDescriptor& /*descriptor*/) { return IoStatus::ok(); }
    // Called right before the result of a test (on_test_finished) that the
    // next test's on_test_start follows at once, with no test run in
    // between: the formatter may hold the result's text back and write it
    // together with that start.
    virtual void on_start_follows_result() {}
    // Called right before the result of a test that another finished test's
    // result (on_test_finished) follows at once, nothing in between: the
    // formatter may hold this result's text back and write both together.
    virtual void on_result_follows_result() {}
    // `limit`: how long the test has been running (the long-running limit).
    virtual IoStatus on_test_timeout(const TestDescriptor& /*descriptor*/, Duration /*limit*/) {
        return IoStatus::ok();
    }
    // A result made of one attempt's parts. Every formatter overrides this
    // or on_test_finished (or both): each one's default calls the other.
    // This one's hands on_test_finished the finished test made of the parts
    // (finished_test), with no earlier attempts.
    virtual IoStatus on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                    const std::optional<Duration>& exec_time, std::string_view output,
                                    const ConsoleState& state);
    // A finished test with everything the engine knows of it (the failed
    // attempts before its last included). Formatters that show only the
    // last attempt leave this to on_test_result, which it calls.
    virtual IoStatus on_test_finished(const FinishedTest& finished, const ConsoleState& state) {
        return on_test_result(finished.descriptor, finished.outcome, finished.exec_time, finished.stdout_bytes,
                              state);
    }
    // Writes the summary; the value is the verdict (true when nothing failed).
    virtual IoResult<bool> on_run_end(const ConsoleState& state) = 0;
    virtual IoStatus on_merged_doctest_times(double /*total*/, double /*compilation*/) { return IoStatus::ok(); }
};

// How a formatter is set up; make_formatter (formatters/factory.hpp) builds
// the one `format` names. The human-readable reports use every field, the
// JSON and JUnit reports none.
struct FormatterOptions {
    ReportFormat format = ReportFormat::Pretty;
    // A listing rather than a run. The JUnit report has no listing of its
    // own: a listing in that format is the pretty one.
    bool listing = false;
    // Colour the words (only ever sent to a terminal).
    bool use_colour = false;
    // The width benchmark names are padded to.
    std::size_t column_width = 0;
    // Tests run on several threads at once: a result line is written whole,
    // with the result, rather than started when the test starts.
    bool multithreaded = false;
    // Pretty report: present when execution times are reported; each result
    // is then followed by its time, coloured by its class.
    std::optional<TimeLimits> time_limits;
};

}  // namespace runner
