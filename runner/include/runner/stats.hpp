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

inline constexpr double kMadScale = 1.4826;

// `samples` must not be empty.
SampleSummary summarize_samples(const std::vector<double>& samples);
// `sorted` ascending (IEEE total order) and not empty; pct in [0, 100].
double sorted_percentile(const std::vector<double>& sorted, double pct);
// Sum without rounding loss in the intermediate steps (running partial sums).
double exact_sum(const std::vector<double>& samples);
// "{median:>14} ns/iter (+/- {max - min})" plus " = {n} MB/s" when the
// throughput is not 0; both numbers through format_with_separators.
std::string format_bench_line(const BenchFigures& figures);
// A non-negative number with "," between the groups of thousands and two
// decimals: 1234567.891 -> "1,234,567.89". Infinity and NaN are written as
// "inf" and "NaN".
std::string format_with_separators(double value);

// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool total_order_less(double a, double b);
// Sorts ascending in the total order above.
void sort_total_order(std::vector<double>& values);

}  // namespace runner
