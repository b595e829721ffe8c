// Benchmarks: the measuring handle and the benchmark runner.
//
// A benchmark body receives a BenchContext and calls measure() with the
// routine to time. In benchmark mode (--bench) run_bench runs the body once
// on the main thread with a Measure handle: measure() calibrates how many
// iterations make a sample of at least `sample_target` (1 ms), then takes
// samples until it has `max_samples` (50) or `max_total` (3 s) has passed,
// whichever comes first, and stores a summary of nanoseconds per iteration.
// Outliers are tamed by winsorizing: samples below the 5th or above the
// 95th percentile are clamped to those percentiles before the summary is
// made, so one descheduled sample does not blow up the reported spread.
// Outside benchmark mode the body runs once as a test (run_bench_once) with a
// SinglePass handle whose measure() calls the routine exactly once.
#pragma once

#include "runner/language_check.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "runner/model.hpp"

namespace runner {

// How long measure() may spend in Measure mode.
struct MeasureBudget {
    std::chrono::nanoseconds sample_target = std::chrono::milliseconds(1);  // a sample lasts at least this
    std::size_t max_samples = 50;
    std::chrono::nanoseconds max_total = std::chrono::seconds(3);  // at least one sample is always taken
    // The clock measure() reads; empty means std::chrono::steady_clock::now.
    // Tests pass a clock of their own to get exact figures.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class BenchContext {
public:
    enum class Mode { Measure, SinglePass };
    explicit BenchContext(Mode mode) : mode_(mode) {}
    BenchContext(Mode mode, const MeasureBudget& budget) : mode_(mode), budget_(budget) {}

    // Runs `routine`: once in SinglePass mode; in Measure mode as often as
    // needed, storing a summary of nanoseconds per iteration.
    void measure(const std::function<void()>& routine);

    Mode mode() const { return mode_; }
    const std::optional<SampleSummary>& summary() const { return summary_; }
    // Bytes one run of the measured routine processes; the body may set it to
    // get a throughput figure.
    std::uint64_t bytes_per_iteration = 0;

private:
    Mode mode_;
    MeasureBudget budget_;
    std::optional<SampleSummary> summary_;
};

// Keeps the optimiser from deleting work whose result a benchmark does not
// otherwise use: the value's address escapes to a volatile location, so the
// value must really be computed and stored.
namespace detail {
void escape_address(const void* address);
}
template <typename T>
inline void black_box(const T& value) {
    detail::escape_address(&value);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace runner
