// The benchmark result line of the reports and the log file.
#pragma once

#include <string>

#include "model/model.hpp"
#include "runner/model.hpp"

namespace runner {

// "{median:>14} ns/iter (+/- {max - min})" plus " = {n} MB/s" when the
// throughput is not 0; both numbers through format_with_separators.
std::string format_bench_line(const BenchFigures& figures);
// A non-negative number with "," between the groups of thousands and two
// decimals: 1234567.891 -> "1,234,567.89". Infinity and NaN are written as
// "inf" and "NaN".
std::string format_with_separators(double value);

}  // namespace runner
