/*
 * Turns run events into the compact report, writing all text through the HumanOutput member out_.
 * Each passing or ignored test becomes one coloured mark on a progress line. That line is closed
 * with " count/total" after 87 marks or before any failure line, and failures and benchmark
 * results get whole lines of their own. progress_count_, progress_column_ and announced_total_
 * carry this state from call to call, so on_run_start must come first for the totals to be right.
 * The end of the run writes the sections, the summary and, for a lone ignored test, its message.
 */
#include "report/formatters/terse.hpp"

#include <string>

#include "cli/joined.hpp"
#include "model/model.hpp"
#include "report/bench_line.hpp"

namespace runner {

TerseReport::TerseReport(std::unique_ptr<ReportSink> sink, const FormatterOptions& options)
    : out_(std::move(sink), options) {}

IoStatus TerseReport::on_test_listed(const TestDescriptor& descriptor, std::string_view kind) {
    return out_.write_listed(descriptor, kind);
}

// Kept for every count line; results that arrive with no run start close their lines as "n/0".
IoStatus TerseReport::on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    announced_total_ = test_count;
    return out_.write_running(test_count, shuffle_seed);
}

IoStatus TerseReport::on_test_start(const TestDescriptor& descriptor) {
    // Only a benchmark measured serially gets its line started up front;
    // everything else is a progress mark or a line written with the result.
    if (!out_.multithreaded() && descriptor.name.padding() == NameAlign::PadRight) {
        return out_.write_test_line_start(descriptor);
    }
    return IoStatus::ok();
}

IoStatus TerseReport::on_test_timeout(const TestDescriptor& descriptor, Duration limit) {
    return out_.write_timeout(descriptor, limit);
}

IoStatus TerseReport::on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                     const std::optional<Duration>& /*exec_time*/, std::string_view /*output*/,
                                     const ConsoleState& /*state*/) {
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            // Passing and ignored results only add a mark; exec_time and output go unused, so no
            // time is ever shown.
            return write_progress_mark(".", ReportColour::Green);
        case TestOutcome::Kind::Ignored:
            return write_progress_mark("i", ReportColour::Yellow);
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedMessage:
        case TestOutcome::Kind::TimeLimitFailed: {
            // The count shown closing the line is the count before this failure.
            if (progress_column_ != 0) RUNNER_TRY(end_progress_line());
            // Failures count towards the progress too, so the next count line includes them: one
            // failure followed by 87 passes closes its line with "88/100".
            ++progress_count_;
            // as_one_write keeps the name, the coloured word and the newline together; on plain
            // output they reach the sink as one write, as the tests check.
            return out_.as_one_write([&]() -> IoStatus {
                RUNNER_TRY(out_.write_plain(std::string(descriptor.name.text()) + " --- "));
                RUNNER_TRY(out_.write_coloured("FAILED", ReportColour::Red));
                return out_.write_plain("\n");
            });
        }
        case TestOutcome::Kind::Bench:
            return out_.as_one_write([&]() -> IoStatus {
                // Serially the line start was already written by on_test_start; with several
                // threads it is written here, in the same write as the figures. Benchmarks leave
                // the progress count and column alone.
                if (out_.multithreaded()) RUNNER_TRY(out_.write_test_line_start(descriptor));
                RUNNER_TRY(out_.write_coloured("bench", ReportColour::Cyan));
                return out_.write_plain(": " + format_bench_line(outcome.bench) + "\n");
            });
    }
    return IoStatus::ok();
}

IoStatus TerseReport::write_progress_mark(std::string_view mark, ReportColour colour) {
    RUNNER_TRY(out_.write_coloured(mark, colour));
    ++progress_count_;
    ++progress_column_;
    // The column is reset to 0 at each line end, so this fires when it reaches 87: the 87th mark
    // closes the line and the 88th starts the next one.
    if (progress_column_ % kProgressWrap == kProgressWrap - 1) return end_progress_line();
    return IoStatus::ok();
}

IoStatus TerseReport::end_progress_line() {
    // Reset first: even when the write fails, the next mark must not count
    // on a line that was meant to be closed.
    progress_column_ = 0;
    return out_.write_plain(" " + std::to_string(progress_count_) + "/" + std::to_string(announced_total_) + "\n");
}

IoResult<bool> TerseReport::on_run_end(const ConsoleState& state) {
    // Successes are listed only with show_output, failures whenever any test failed. Because
    // time-limit failures are counted in failed, a run with only those writes a failures header
    // with nothing under it.
    if (state.show_output) RUNNER_TRY(out_.write_outcome_section(state.success_list, "successes"));
    // Time-limit failures are counted in the summary but not listed here.
    if (state.failed != 0) RUNNER_TRY(out_.write_outcome_section(state.failure_list, "failures"));
    RUNNER_TRY(out_.write_summary_line(state));
    // The ignore message is added only when exactly one test was announced and that test was
    // ignored with a message. With two announced tests, or no message, nothing follows the
    // summary.
    if (announced_total_ == 1 && state.ignored_list.size() == 1) {
        const TestDescriptor& only = state.ignored_list.front().first;
        if (only.ignore_message) {
            RUNNER_TRY(out_.write_plain(
                joined({"test: ", only.name.text(), ", ignore_message: ", *only.ignore_message, "\n\n"})));
        }
    }
    // The verdict is true exactly when no failure was counted; the writes above only return early
    // on error.
    return state.failed == 0;
}

IoStatus TerseReport::on_merged_doctest_times(double total, double compilation) {
    return out_.write_merged_doctest_times(total, compilation);
}

}  // namespace runner
