// The console's view of measured times: a formatter that wraps the
// console's own and
//   - hides each test's time from it when the run measures times only for
//     report files or the slowest-tests list (so the console keeps the bytes
//     it has without --report-time);
//   - after its summary, lists the slowest tests (--durations N) on the
//     same sink:
//         slowest {k} tests:
//             {seconds_text}{space}{name}
//     one line per test, slowest first (equal times in name order), then an
//     empty line; k is N or the number of timed tests when fewer. Ignored
//     tests and benchmarks have no place in it; nothing is written when no
//     test was timed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "report/formatters/failure_text.hpp"
#include "report/report.hpp"

namespace runner {

// The block of the slowest tests as written after the summary.
std::string slowest_tests_block(const std::vector<TimedTest>& tests, std::size_t count);

class DurationsFormatter final : public ReportFormatter {
public:
    // `sink` is the one `inner` writes to (borrowed). `durations`: how many
    // of the slowest tests to list (none: no list). `hide_times`: the inner
    // formatter sees no test's time.
    DurationsFormatter(std::unique_ptr<ReportFormatter> inner, ReportSink* sink, std::optional<std::size_t> durations,
                       bool hide_times);

    IoStatus on_discovery_start() override { return inner_->on_discovery_start(); }
    IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) override {
        return inner_->on_test_listed(descriptor, kind);
    }
    IoStatus on_discovery_end(const DiscoveryCounts& counts) override { return inner_->on_discovery_end(counts); }
    IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override {
        return inner_->on_run_start(test_count, shuffle_seed);
    }
    IoStatus on_test_start(const TestDescriptor& descriptor) override { return inner_->on_test_start(descriptor); }
    void on_start_follows_result() override { inner_->on_start_follows_result(); }
    void on_result_follows_result() override { inner_->on_result_follows_result(); }
    IoStatus on_test_timeout(const TestDescriptor& descriptor, Duration limit) override {
        return inner_->on_test_timeout(descriptor, limit);
    }
    IoStatus on_test_finished(const FinishedTest& finished, const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;
    IoStatus on_merged_doctest_times(double total, double compilation) override {
        return inner_->on_merged_doctest_times(total, compilation);
    }

private:
    void remember(const TestDescriptor& descriptor, const TestOutcome& outcome, const std::optional<Duration>& time);

    std::unique_ptr<ReportFormatter> inner_;
    ReportSink* sink_;
    std::optional<std::size_t> durations_;
    bool hide_times_;
    std::vector<TimedTest> timed_;
};

}  // namespace runner
