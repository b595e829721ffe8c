/*
 * Packs a test's descriptor, outcome, time and captured output into one FinishedTest. A
 * formatter's per-result call then reaches on_test_finished with that single value.
 */
#include "report/report.hpp"

namespace runner {

FinishedTest finished_test(const TestDescriptor& descriptor, const TestOutcome& outcome,
                           const std::optional<Duration>& exec_time, std::string_view output) {
    FinishedTest finished;
    finished.descriptor = descriptor;
    finished.outcome = outcome;
    finished.exec_time = exec_time;
    // The FinishedTest owns a copy of the bytes rather than the caller's view.
    finished.stdout_bytes = std::string(output);
    return finished;
}

IoStatus ReportFormatter::on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                         const std::optional<Duration>& exec_time, std::string_view output,
                                         const ConsoleState& state) {
    return on_test_finished(finished_test(descriptor, outcome, exec_time, output), state);
}

}  // namespace runner
