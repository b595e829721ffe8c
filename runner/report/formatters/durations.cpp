/*
 * Implements the wrapper around the console formatter. on_test_finished first collects the test's
 * time, then forwards the result, with all times cleared when hiding. on_run_end lets the inner
 * summary go first, then writes and flushes the slowest-tests block on the same sink.
 */
#include "report/formatters/durations.hpp"

#include "cli/joined.hpp"

namespace runner {

std::string slowest_tests_block(const std::vector<TimedTest>& tests, std::size_t count) {
    const std::vector<TimedTest> slowest = slowest_tests(tests, count);
    if (slowest.empty()) return {};
    // The heading counts what slowest_tests returned, so asking for 10 with one timed test gives
    // "slowest 1 tests:".
    std::string out = joined({"slowest ", DecimalDigits(slowest.size()), " tests:\n"});
    for (const TimedTest& test : slowest) {
        out += "    ";
        append_seconds_text(out, test.time);
        append_joined(out, {" ", test.name, "\n"});
    }
    out += "\n";
    return out;
}

DurationsFormatter::DurationsFormatter(std::unique_ptr<ReportFormatter> inner, ReportSink* sink,
                                       std::optional<std::size_t> durations, bool hide_times)
    : inner_(std::move(inner)), sink_(sink), durations_(durations), hide_times_(hide_times) {}

void DurationsFormatter::remember(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                  const std::optional<Duration>& time) {
    // Nothing is collected without a count or without a time. A count of 0 still collects, but
    // then the block comes out empty.
    if (!durations_ || !time) return;
    if (outcome.kind == TestOutcome::Kind::Ignored || outcome.kind == TestOutcome::Kind::Bench) return;
    timed_.push_back(TimedTest{std::string(descriptor.name.text()), *time});
}

IoStatus DurationsFormatter::on_test_finished(const FinishedTest& finished, const ConsoleState& state) {
    remember(finished.descriptor, finished.outcome, finished.exec_time);
    if (!hide_times_) return inner_->on_test_finished(finished, state);
    // The copy is made only when hiding. The times of earlier failed attempts are cleared too, so
    // no time at all reaches the inner formatter.
    FinishedTest untimed = finished;
    untimed.exec_time.reset();
    for (TestAttempt& attempt : untimed.failed_attempts) attempt.exec_time.reset();
    return inner_->on_test_finished(untimed, state);
}

IoResult<bool> DurationsFormatter::on_run_end(const ConsoleState& state) {
    IoResult<bool> verdict = inner_->on_run_end(state);
    // An error from the inner summary skips the block. Otherwise the block follows either verdict,
    // and that verdict is returned unchanged.
    if (!verdict.is_ok() || !durations_) return verdict;
    const std::string block = slowest_tests_block(timed_, *durations_);
    if (!block.empty()) {
        RUNNER_TRY(sink_->write_all(block));
        RUNNER_TRY(sink_->flush());
    }
    return verdict;
}

}  // namespace runner
