// Benchmarks: the measuring handle and the benchmark runner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "runner/in_process.hpp"
#include "runner/model.hpp"
#include "runner/stats.hpp"

namespace runner {

class BenchContext {
public:
    enum class Mode { Measure, SinglePass };
    explicit BenchContext(Mode mode) : mode_(mode) {}

    // Runs `routine`: once in SinglePass mode; in Measure mode as often as
    // needed, storing a summary of nanoseconds per iteration.
    void measure(const std::function<void()>& routine);

    Mode mode() const { return mode_; }
    const std::optional<SampleSummary>& summary() const { return summary_; }
    std::uint64_t bytes_per_iteration = 0;

private:
    Mode mode_;
    std::optional<SampleSummary> summary_;
    friend class BenchContextAccess;
};

// Runs one benchmark in benchmark mode on the calling thread; sends one record.
void run_bench(TestNumber test_id, const TestDescriptor& descriptor, const TestFunction& body,
               const CompletionSender& sender, bool capture);
// Runs a benchmark body once as a test.
TestResult run_bench_once(const TestFunction& body);

}  // namespace runner
