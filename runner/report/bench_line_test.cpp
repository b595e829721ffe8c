/*
 * Checks the benchmark line text. format_with_separators is run over a table of values that
 * includes rounding near a group boundary, a top group wider than three digits and the non-finite
 * values. format_bench_line is checked for its right alignment to 14 columns, its optional MB/s
 * part and a median too long to fit that width.
 */
#include "report/bench_line.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "model/model.hpp"
#include "model/stats.hpp"

namespace runner {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatWithSeparators, Cases) {
    struct Case {
        double value;
        const char* text;
    };
    // 999.999 gives "1000.00" and not "1,000.00" because 999.999 / 1000 is below 1, so no group
    // starts and fixed_decimals rounds the remainder up on its own. For 1234567890123 the first
    // group is trunc(1234.56...), which is written whole, without padding.
    const Case cases[] = {
        {1234567.891, "1,234,567.89"},
        {12.3456, "12.35"},
        {0.0, "0.00"},
        {1000000.0, "1,000,000.00"},
        {1005.5, "1,005.50"},
        {999.999, "1000.00"},  // rounding happens in the last group only
        {1000.0, "1,000.00"},
        {1234567890123.0, "1234,567,890,123.00"},  // the top group is 10^9
        {1e9, "1,000,000,000.00"},
        {kInf, "inf"},
        {kNaN, "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_with_separators(c.value), c.text) << c.value;
    }
}

BenchFigures figures(double median, double minimum, double maximum, std::size_t mib) {
    BenchFigures f;
    f.ns_iter_summ.median = median;
    f.ns_iter_summ.minimum = minimum;
    f.ns_iter_summ.maximum = maximum;
    f.mib_per_second = mib;
    return f;
}

TEST(FormatBenchLine, RightAlignedMedianAndSpread) {
    EXPECT_EQ(format_bench_line(figures(1234567.891, 1000, 1500, 0)),
              "  1,234,567.89 ns/iter (+/- 500.00)");
}

// Throughput goes through std::to_string, so 2000 shows with no separator, unlike the times.
TEST(FormatBenchLine, ThroughputAndZeroes) {
    EXPECT_EQ(format_bench_line(figures(512, 500, 530, 2000)),
              "        512.00 ns/iter (+/- 30.00) = 2000 MB/s");
    const BenchFigures zero{summarize_samples({0.0}), 0};
    EXPECT_EQ(format_bench_line(zero), "          0.00 ns/iter (+/- 0.00)");
}

// pad_left only adds fill, so a median wider than 14 characters is kept whole.
TEST(FormatBenchLine, LongMedianIsNotCut) {
    EXPECT_EQ(format_bench_line(figures(123456789012.0, 0, 0, 0)),
              "123,456,789,012.00 ns/iter (+/- 0.00)");
}

}  // namespace
}  // namespace runner
