/*
 * Implements the human-readable report by forwarding most events to a HumanOutput and composing
 * each per-test result line itself. A serial run writes the line start when the test starts and
 * completes the line on its result. A multithreaded run writes the whole line at the result, so
 * lines from concurrent tests don't interleave. The two follow hooks set start_follows_, and the
 * next result consumes it by using the carried one-write form. Run end writes the success and
 * failure sections and the summary, and returns whether no test failed.
 */
#include "report/formatters/pretty.hpp"

#include <string>

#include "cli/joined.hpp"
#include "model/model.hpp"
#include "report/bench_line.hpp"
#include "model/text.hpp"
#include "model/stats.hpp"

namespace runner {

namespace {

// "1 test", "2 tests", "0 benchmarks", appended.
void append_count(std::string& out, std::size_t count, std::string_view noun) {
    // Adds an s for every count except 1, so zero takes the plural, as in "0 benchmarks".
    append_joined(out, {DecimalDigits(count), " ", noun, count != 1 ? "s" : ""});
}

}  // namespace

PrettyReport::PrettyReport(std::unique_ptr<ReportSink> sink, const FormatterOptions& options)
    : out_(std::move(sink), options), time_limits_(options.time_limits) {}

IoStatus PrettyReport::on_test_listed(const TestDescriptor& descriptor, std::string_view kind) {
    return out_.write_listed(descriptor, kind);
}

IoStatus PrettyReport::on_discovery_end(const DiscoveryCounts& counts) {
    // A blank line separates the listed entries from the counts, but only when something was
    // listed; an empty listing gives just "0 tests, 0 benchmarks".
    if (counts.tests != 0 || counts.benchmarks != 0) RUNNER_TRY(out_.write_plain("\n"));
    std::string line;
    append_count(line, counts.tests, "test");
    line += ", ";
    append_count(line, counts.benchmarks, "benchmark");
    line += '\n';
    return out_.write_plain(line);
}

IoStatus PrettyReport::on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    return out_.write_running(test_count, shuffle_seed);
}

IoStatus PrettyReport::on_test_start(const TestDescriptor& descriptor) {
    // Serially the line is started now and completed by the result; in
    // parallel the whole line waits for the result so lines never interleave.
    if (out_.multithreaded()) return IoStatus::ok();
    return out_.write_test_line_start(descriptor);
}

void PrettyReport::on_start_follows_result() {
    // Serially the next line's start is written as soon as this line ends:
    // both go out with one write.
    start_follows_ = !out_.multithreaded();
}

void PrettyReport::on_result_follows_result() {
    // The next finished test's line is written at once: both go out with one
    // write (each result writes a whole line, serially or in parallel).
    start_follows_ = true;
}

IoStatus PrettyReport::on_test_timeout(const TestDescriptor& descriptor, Duration limit) {
    return out_.write_timeout(descriptor, limit);
}

IoStatus PrettyReport::on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                      const std::optional<Duration>& exec_time, std::string_view /*output*/,
                                      const ConsoleState& state) {
    // The line (or its end) goes out with one write, or with the next line's
    // start when that follows at once.
    const auto body = [&] { return write_result(descriptor, outcome, exec_time, state); };
    if (start_follows_) {
        // The flag is cleared before the write, so it applies to this one result even when the
        // write fails.
        start_follows_ = false;
        return out_.as_one_write_carried(body);
    }
    return out_.as_one_write(body);
}

IoStatus PrettyReport::write_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                    const std::optional<Duration>& exec_time, const ConsoleState& state) {
    // In parallel, on_test_start wrote nothing, so the line start goes out here in the same write
    // as the result.
    if (out_.multithreaded()) RUNNER_TRY(out_.write_test_line_start(descriptor));
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            RUNNER_TRY(out_.write_coloured("ok", ReportColour::Green));
            // Failed earlier attempts mark a pass as flaky; two failed attempts read "(flaky: 2 of
            // 3 attempts failed)".
            if (state.reporting_attempts != nullptr && !state.reporting_attempts->empty()) {
                const std::size_t failed = state.reporting_attempts->size();
                RUNNER_TRY(out_.write_plain(" (flaky: " + std::to_string(failed) + " of " +
                                            std::to_string(failed + 1) + " attempts failed)"));
            }
            break;
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedMessage:
            // The message reaches the failures section with the output.
            RUNNER_TRY(out_.write_coloured("FAILED", ReportColour::Red));
            break;
        case TestOutcome::Kind::Ignored:
            // An ignore message follows the word ignored after a comma, all in yellow.
            if (descriptor.ignore_message) {
                RUNNER_TRY(out_.write_coloured("ignored, " + std::string(*descriptor.ignore_message),
                                              ReportColour::Yellow));
            } else {
                RUNNER_TRY(out_.write_coloured("ignored", ReportColour::Yellow));
            }
            break;
        case TestOutcome::Kind::Bench:
            RUNNER_TRY(out_.write_coloured("bench", ReportColour::Cyan));
            RUNNER_TRY(out_.write_plain(": " + format_bench_line(outcome.bench)));
            break;
        case TestOutcome::Kind::TimeLimitFailed:
            RUNNER_TRY(out_.write_coloured("FAILED (time limit exceeded)", ReportColour::Red));
            break;
    }
    // The time is shown only when time limits were configured and the test was timed.
    if (time_limits_ && exec_time) RUNNER_TRY(write_time(descriptor, *exec_time));
    return out_.write_plain("\n");
}

IoStatus PrettyReport::write_time(const TestDescriptor& descriptor, Duration exec_time) {
    // Three decimals, so 1.5 seconds prints as " <1.500s>".
    const std::string text = " <" + fixed_decimals(exec_time.as_secs_f64(), 3) + "s>";
    // Without colour the time is not classified against the limits and is written plain.
    if (!out_.use_colour()) return out_.write_plain(text);
    switch (classify_time(*time_limits_, descriptor.kind, exec_time)) {
        case TimeClass::Critical:
            return out_.write_coloured(text, ReportColour::Red);
        case TimeClass::Warn:
            return out_.write_coloured(text, ReportColour::Yellow);
        case TimeClass::Normal:
            break;
    }
    return out_.write_plain(text);
}

IoResult<bool> PrettyReport::on_run_end(const ConsoleState& state) {
    // Successes are listed only with show_output. Each failure section needs at least one failed
    // test and a non-empty list of its own.
    if (state.show_output) RUNNER_TRY(out_.write_outcome_section(state.success_list, "successes"));
    if (state.failed != 0) {
        if (!state.failure_list.empty()) RUNNER_TRY(out_.write_outcome_section(state.failure_list, "failures"));
        if (!state.time_limit_failure_list.empty()) {
            RUNNER_TRY(out_.write_outcome_section(state.time_limit_failure_list, "failures (time limit exceeded)"));
        }
    }
    RUNNER_TRY(out_.write_summary_line(state));
    // The verdict is true only when no test failed.
    return state.failed == 0;
}

IoStatus PrettyReport::on_merged_doctest_times(double total, double compilation) {
    return out_.write_merged_doctest_times(total, compilation);
}

}  // namespace runner
