// The compact human-readable report (--format terse, -q): one character per
// passing or ignored test in progress lines of fixed length, a line of its
// own per failure, and the same summary as the pretty report. As a listing
// it writes only the "{name}: test" lines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "model/model.hpp"
#include "report/formatters/human_output.hpp"
#include "report/report.hpp"

namespace runner {

// A progress line is ended when its column count modulo this equals
// kProgressWrap - 1, so a full line carries 87 marks.
inline constexpr std::size_t kProgressWrap = 88;

class TerseReport final : public ReportFormatter {
public:
    // Uses the options as HumanOutput does; times are never shown.
    TerseReport(std::unique_ptr<ReportSink> sink, const FormatterOptions& options);

    IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) override;
    IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    IoStatus on_test_start(const TestDescriptor& descriptor) override;
    IoStatus on_test_timeout(const TestDescriptor& descriptor, Duration limit) override;
    IoStatus on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;
    IoStatus on_merged_doctest_times(double total, double compilation) override;

private:
    IoStatus write_progress_mark(std::string_view mark, ReportColour colour);
    // " {count}/{total}\n", and the next mark starts a fresh line.
    IoStatus end_progress_line();

    HumanOutput out_;
    std::size_t progress_count_ = 0;
    std::size_t progress_column_ = 0;
    std::size_t announced_total_ = 0;
};

}  // namespace runner
