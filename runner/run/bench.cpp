#include "runner/bench_budget.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "model/stats.hpp"

namespace runner {

namespace detail {
namespace {
thread_local const void* volatile t_escaped = nullptr;
}
void escape_address(const void* address) {
    t_escaped = address;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// What a handle keeps beside its mode.
struct BenchState {
    MeasureBudget budget;
    std::optional<SampleSummary> summary;
};
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMaxIterations = std::uint64_t{1} << 40;

Clock::time_point read_clock(const MeasureBudget& budget) { return budget.now ? budget.now() : Clock::now(); }

// Runs `routine` `iterations` times and returns the elapsed time. The fences
// keep the compiler from moving work out of the timed region or merging
// calls; the routine's address escapes so its target cannot be assumed.
std::chrono::nanoseconds run_batch(void (*call)(void*), void* routine, std::uint64_t iterations,
                                   const MeasureBudget& budget) {
    black_box(call);
    black_box(routine);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const Clock::time_point start = read_clock(budget);
    for (std::uint64_t i = 0; i < iterations; ++i) {
        call(routine);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    const Clock::time_point end = read_clock(budget);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
}

// The next iteration count while calibrating: aim 20% past the target,
// growing at least twofold and at most a hundredfold per step.
std::uint64_t grow_iterations(std::uint64_t n, std::chrono::nanoseconds took, std::chrono::nanoseconds target) {
    std::uint64_t next;
    if (took.count() <= 0) {
        next = n * 100;
    } else {
        const double scale = static_cast<double>(target.count()) / static_cast<double>(took.count()) * 1.2;
        const double wanted = std::clamp(static_cast<double>(n) * scale, static_cast<double>(n) * 2.0,
                                         static_cast<double>(n) * 100.0);
        next = static_cast<std::uint64_t>(std::min(wanted, static_cast<double>(kMaxIterations)));
    }
    return std::clamp<std::uint64_t>(next, n + 1, kMaxIterations);
}

double per_iteration(std::chrono::nanoseconds took, std::uint64_t n) {
    return static_cast<double>(took.count()) / static_cast<double>(n);
}

double percentile_of_sorted(const std::vector<double>& sorted, double pct) {
    if (sorted.size() == 1) return sorted.front();
    const double rank = pct / 100.0 * static_cast<double>(sorted.size() - 1);
    const double lower = std::floor(rank);
    const auto k = static_cast<std::size_t>(lower);
    if (k + 1 >= sorted.size()) return sorted.back();
    return sorted[k] + (sorted[k + 1] - sorted[k]) * (rank - lower);
}

// Clamps the samples below the 5th and above the 95th percentile.
void winsorize(std::vector<double>& samples) {
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const double low = percentile_of_sorted(sorted, 5.0);
    const double high = percentile_of_sorted(sorted, 95.0);
    for (double& s : samples) s = std::clamp(s, low, high);
}

}  // namespace

BenchContext::BenchContext(Mode mode) : mode_(mode), state_(new detail::BenchState{}) {}

BenchContext::BenchContext(Mode mode, const MeasureBudget& budget)
    : mode_(mode), state_(new detail::BenchState{budget, std::nullopt}) {}

BenchContext::~BenchContext() { delete state_; }

const std::optional<SampleSummary>& detail::bench_summary(const BenchContext& context, detail::BenchSummaryTag) {
    return context.state().summary;
}

void BenchContext::measure_routine(void (*call)(void*), void* routine) {
    if (mode_ == Mode::SinglePass) {
        call(routine);
        return;
    }
    const MeasureBudget& budget = state_->budget;

    const Clock::time_point started = read_clock(budget);
    auto spent = [&] { return read_clock(budget) - started; };

    // Calibration, which also warms caches and branch predictors: grow the
    // batch until one lasts the sample target.
    std::uint64_t n = 1;
    std::chrono::nanoseconds took = run_batch(call, routine, n, budget);
    while (took < budget.sample_target && spent() < budget.max_total && n < kMaxIterations) {
        n = grow_iterations(n, took, budget.sample_target);
        took = run_batch(call, routine, n, budget);
    }

    std::vector<double> samples;
    if (spent() >= budget.max_total) {
        // The routine is too slow for more than the calibration batch.
        samples.push_back(per_iteration(took, n));
    } else {
        const std::size_t wanted = std::max<std::size_t>(budget.max_samples, 1);
        samples.reserve(wanted);
        while (samples.size() < wanted) {
            samples.push_back(per_iteration(run_batch(call, routine, n, budget), n));
            if (spent() >= budget.max_total) break;
        }
    }
    if (samples.size() >= 3) winsorize(samples);
    state_->summary = summarize_samples(samples);
}

}  // namespace runner
