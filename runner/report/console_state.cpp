// How a finished test is written to the log file and counted in the run's
// tally.
#include "report/report.hpp"

#include "model/model.hpp"
#include "report/bench_line.hpp"
#include "model/text.hpp"
#include "model/stats.hpp"

namespace runner {

namespace {

std::string log_outcome_text(const FinishedTest& finished) {
    const TestOutcome& outcome = finished.outcome;
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            return "ok";
        case TestOutcome::Kind::Failed:
            return "failed";
        case TestOutcome::Kind::FailedMessage:
            return "failed: " + outcome.message;
        case TestOutcome::Kind::Ignored:
            if (finished.descriptor.ignore_message) {
                return "ignored: " + std::string(*finished.descriptor.ignore_message);
            }
            return "ignored";
        case TestOutcome::Kind::Bench:
            return format_bench_line(outcome.bench);
        case TestOutcome::Kind::TimeLimitFailed:
            return "failed (time limit exceeded)";
    }
    return "failed";
}

}  // namespace

bool output_is_shown(const TestOutcome& outcome, bool show_output) {
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            return show_output;
        case TestOutcome::Kind::Bench:
            return false;
        case TestOutcome::Kind::Failed:
        case TestOutcome::Kind::FailedMessage:
        case TestOutcome::Kind::TimeLimitFailed:
        case TestOutcome::Kind::Ignored:  // never ran, so it has none anyway
            return true;
    }
    return true;
}

IoStatus ConsoleState::log_result(const FinishedTest& finished) {
    if (!log) return IoStatus::ok();
    std::string line = log_outcome_text(finished);
    line += ' ';
    line += finished.descriptor.name.text();
    RUNNER_TRY(log->write_all(line));
    if (finished.exec_time) {
        RUNNER_TRY(log->write_all(" <" + fixed_decimals(finished.exec_time->as_secs_f64(), 3) + "s>"));
    }
    RUNNER_TRY(log->write_all("\n"));
    // One line per test reaches the file at once, so a log of a run that
    // ends abruptly still holds every result seen so far.
    return log->flush();
}

void ConsoleState::record_result(const FinishedTest& finished) {
    const TestOutcome& outcome = finished.outcome;
    if (finished.is_flaky()) ++flaky;
    switch (outcome.kind) {
        case TestOutcome::Kind::Ok:
            ++passed;
            // Only the successes section reads the list: without it a
            // passing test leaves nothing behind.
            if (keeps_successes()) success_list.emplace_back(finished.descriptor, finished.stdout_bytes);
            break;
        case TestOutcome::Kind::Failed:
            ++failed;
            failure_list.emplace_back(finished.descriptor, finished.stdout_bytes);
            break;
        case TestOutcome::Kind::FailedMessage:
            ++failed;
            // The message follows the captured bytes directly; the failures
            // section shows it as part of the test's output.
            failure_list.emplace_back(finished.descriptor, finished.stdout_bytes + "note: " + outcome.message);
            break;
        case TestOutcome::Kind::Ignored:
            ++ignored;
            ignored_list.emplace_back(finished.descriptor, finished.stdout_bytes);
            break;
        case TestOutcome::Kind::Bench:
            ++measured;
            break;
        case TestOutcome::Kind::TimeLimitFailed:
            ++failed;
            time_limit_failure_list.emplace_back(finished.descriptor, finished.stdout_bytes);
            break;
    }
}

}  // namespace runner
