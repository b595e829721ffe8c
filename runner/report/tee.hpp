// Reports written twice: a second formatter that sees every call the first
// one sees, and a sink that keeps a report in memory until it is complete.
#pragma once

#include <memory>
#include <string>

#include "model/model.hpp"
#include "report/report.hpp"

namespace runner {

// Keeps every byte written; never a terminal, so no colour operation is sent.
class StringSink final : public ReportSink {
public:
    explicit StringSink(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}
    IoStatus write_all(std::string_view bytes) override;
    IoStatus flush() override { return IoStatus::ok(); }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t) override { return false; }
    IoResult<bool> reset_colours() override { return false; }

private:
    std::shared_ptr<std::string> bytes_;
};

// Forwards each call to `primary`, then to `secondary`; the first error
// ends the call. The verdict is the primary's.
class TeeFormatter final : public ReportFormatter {
public:
    TeeFormatter(std::unique_ptr<ReportFormatter> primary, std::unique_ptr<ReportFormatter> secondary)
        : primary_(std::move(primary)), secondary_(std::move(secondary)) {}

    IoStatus on_discovery_start() override;
    IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) override;
    IoStatus on_discovery_end(const DiscoveryCounts& counts) override;
    IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    IoStatus on_test_start(const TestDescriptor& descriptor) override;
    void on_start_follows_result() override;
    void on_result_follows_result() override;
    IoStatus on_test_timeout(const TestDescriptor& descriptor, Duration limit) override;
    IoStatus on_test_finished(const FinishedTest& finished, const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;
    IoStatus on_merged_doctest_times(double total, double compilation) override;

private:
    std::unique_ptr<ReportFormatter> primary_;
    std::unique_ptr<ReportFormatter> secondary_;
};

}  // namespace runner
