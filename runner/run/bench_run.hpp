// Running a benchmark: in benchmark mode with a measuring handle, otherwise
// once as a test; and the throughput figure of a result.
#pragma once

#include <cstdint>

#include "model/model.hpp"
#include "run/completion.hpp"
#include "runner/bench_budget.hpp"
#include "runner/model.hpp"

namespace runner {

// Runs one benchmark in benchmark mode on the calling thread; sends one record.
void run_bench(TestNumber test_id, const TestDescriptor& descriptor, const TestFunction& body,
               const CompletionSender& sender, bool capture);
// The same with an explicit measuring budget (tests use a tiny one).
void run_bench(TestNumber test_id, const TestDescriptor& descriptor, const TestFunction& body,
               const CompletionSender& sender, bool capture, const MeasureBudget& budget);
// Runs a benchmark body once as a test and returns its result unchanged.
TestResult run_bench_once(const TestFunction& body);

// Nanoseconds of a median as an unsigned integer: truncated; negative values
// and NaN give 0, values beyond the largest integer give the largest integer.
std::uint64_t median_nanos(double median);

// Throughput in MB/s: bytes_per_iteration * 1000 / max(median_nanos, 1),
// rounded down. The product is formed without overflow and a quotient that
// does not fit saturates at the largest integer.
std::uint64_t throughput_mb_per_second(std::uint64_t bytes_per_iteration, double median);

}  // namespace runner
