// Benchmark statistics and the benchmark result line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

// Statistics of a benchmark's samples (nanoseconds per iteration).
struct SampleSummary {
    double sum = 0;
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
    double median = 0;
    double variance = 0;
    double std_deviation = 0;
    double std_deviation_pct = 0;
    double median_deviation = 0;
    double median_deviation_pct = 0;
    double quartile_1 = 0;
    double quartile_2 = 0;
    double quartile_3 = 0;
    double quartile_range = 0;
};

struct BenchFigures;

inline constexpr double MAD_SCALE = 1.4826;

// `samples` must not be empty.
SampleSummary summarize_samples(const std::vector<double>& samples);
// `sorted` ascending (IEEE total order) and not empty; pct in [0, 100].
double sorted_percentile(const std::vector<double>& sorted, double pct);
double exact_sum(const std::vector<double>& samples);
std::string format_bench_line(const BenchFigures& figures);
// Decimal text of a non-negative integer with "," between groups of three.
std::string format_with_separators(std::uint64_t value);

}  // namespace runner
