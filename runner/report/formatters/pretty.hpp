// The default human-readable report: one line per test ("test {name} ... ok"),
// the captured output of failed tests after the run, and the summary line.
// The same formatter writes the plain listing ("{name}: test").
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "cli/time_limits.hpp"
#include "model/model.hpp"
#include "report/formatters/human_output.hpp"
#include "report/report.hpp"

namespace runner {

class PrettyReport final : public ReportFormatter {
public:
    PrettyReport(std::unique_ptr<ReportSink> sink, const FormatterOptions& options);

    IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) override;
    IoStatus on_discovery_end(const DiscoveryCounts& counts) override;
    IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    IoStatus on_test_start(const TestDescriptor& descriptor) override;
    void on_start_follows_result() override;
    void on_result_follows_result() override;
    IoStatus on_test_timeout(const TestDescriptor& descriptor, Duration limit) override;
    IoStatus on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;
    IoStatus on_merged_doctest_times(double total, double compilation) override;

private:
    IoStatus write_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                          const std::optional<Duration>& exec_time, const ConsoleState& state);
    IoStatus write_time(const TestDescriptor& descriptor, Duration exec_time);

    HumanOutput out_;
    std::optional<TimeLimits> time_limits_;
    // The result being reported goes out with the next test's line start.
    bool start_follows_ = false;
};

}  // namespace runner
