// Benchmarks: the measuring handle a BENCH body receives.
//
// A benchmark body calls measure() with the routine to time. In benchmark
// mode (--bench) run_bench runs the body once on the main thread with a
// Measure handle: measure() calibrates how many iterations make a sample of
// at least `sample_target` (1 ms), then takes samples until it has
// `max_samples` (50) or `max_total` (3 s) has passed, whichever comes first,
// and stores a summary of nanoseconds per iteration. Outliers are tamed by
// winsorizing: samples below the 5th or above the 95th percentile are clamped
// to those percentiles before the summary is made, so one descheduled sample
// does not blow up the reported spread. Outside benchmark mode the body runs
// once as a test (run_bench_once) with a SinglePass handle whose measure()
// calls the routine exactly once.
//
// This header is light (runner/test.hpp includes it): the measuring itself
// is compiled once in the library, which calls the routine through a plain
// function pointer. The budget of a Measure handle and its summary are in
// runner/bench_budget.hpp.
#pragma once

#include "runner/language_check.hpp"

#include <cstdint>
#include <type_traits>

namespace runner {

struct MeasureBudget;  // runner/bench_budget.hpp

namespace detail {
struct BenchState;  // the budget and the summary, kept by the library
// Names runner::detail for the call in BenchContext::summary(), so that it
// finds the declaration in runner/bench_budget.hpp, which comes later.
struct BenchSummaryTag {};
}

class BenchContext {
public:
    enum class Mode { Measure, SinglePass };
    explicit BenchContext(Mode mode);
    BenchContext(Mode mode, const MeasureBudget& budget);
    BenchContext(const BenchContext&) = delete;
    BenchContext& operator=(const BenchContext&) = delete;
    ~BenchContext();

    // Runs `routine`: once in SinglePass mode; in Measure mode as often as
    // needed, storing a summary of nanoseconds per iteration.
    template <typename F>
    void measure(F&& routine) {
        measure_routine(&call_routine<F>, const_cast<void*>(static_cast<const void*>(&routine)));
    }

    Mode mode() const { return mode_; }
    // The summary of the samples (a const std::optional<SampleSummary>&),
    // once measure() ran in Measure mode; runner/bench_budget.hpp declares it.
    template <typename Self = BenchContext>
    decltype(auto) summary() const {
        return bench_summary(static_cast<const Self&>(*this), detail::BenchSummaryTag{});
    }
    // Bytes one run of the measured routine processes; the body may set it to
    // get a throughput figure.
    std::uint64_t bytes_per_iteration = 0;

    // The library's view of the handle.
    const detail::BenchState& state() const { return *state_; }

private:
    template <typename F>
    static void call_routine(void* routine) {
        (*static_cast<std::remove_reference_t<F>*>(routine))();
    }
    void measure_routine(void (*call)(void*), void* routine);

    Mode mode_;
    detail::BenchState* state_;
};

// Keeps the optimiser from deleting work whose result a benchmark does not
// otherwise use: the value's address escapes to a volatile location behind a
// compiler barrier, so the value must really be computed and stored.
namespace detail {
void escape_address(const void* address);
}
template <typename T>
inline void black_box(const T& value) {
    detail::escape_address(&value);
}

}  // namespace runner
