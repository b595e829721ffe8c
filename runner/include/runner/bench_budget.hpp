// The budget of a measuring handle and the summary it leaves (bench.hpp has
// the handle): for code that runs benchmarks itself, such as the runner's
// own tests, rather than for BENCH bodies.
#pragma once

#include "runner/language_check.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "runner/bench.hpp"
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

namespace detail {
// The summary of nanoseconds per iteration that measure() stored, in
// Measure mode; none before (and in SinglePass mode). BenchContext::summary()
// returns it.
const std::optional<SampleSummary>& bench_summary(const BenchContext& context, BenchSummaryTag);
}  // namespace detail

}  // namespace runner
