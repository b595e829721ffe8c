// Benchmark statistics: the summary of a benchmark's samples.
#pragma once

#include "runner/language_check.hpp"

#include <vector>

#include "runner/model.hpp"

namespace runner {

inline constexpr double kMadScale = 1.4826;

// `samples` must not be empty.
SampleSummary summarize_samples(const std::vector<double>& samples);
// `sorted` ascending (IEEE total order) and not empty; pct in [0, 100].
double sorted_percentile(const std::vector<double>& sorted, double pct);
// Sum without rounding loss in the intermediate steps (running partial sums).
double exact_sum(const std::vector<double>& samples);
// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool total_order_less(double a, double b);
// Sorts ascending in the total order above.
void sort_total_order(std::vector<double>& values);

}  // namespace runner
