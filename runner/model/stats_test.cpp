/*
 * Tests percentile interpolation and its checks on misuse, exact summation with finite, infinite,
 * NaN and overflowing inputs, sorting in the IEEE total order, and summarize_samples on a small
 * sample set, a single zero, NaN samples and empty input. Failures are observed through
 * failure_message, and the strings compared are the texts passed to fail_static.
 */
#include "model/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runner/failure.hpp"
#include "runner/model.hpp"

namespace runner {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The message of the failure signal `body` raises, or "" when it raises none.
template <typename Body>
std::string failure_message(Body body) {
    // This returns the payload text of a caught FailureSignal, or "<non-text>" when the payload is
    // not text. It returns "" when the body finishes normally, so a failure that was expected but
    // never raised shows up as a mismatch against "".
    try {
        body();
    } catch (const FailureSignal& signal) {
        return std::string(payload_text(signal.payload()).value_or("<non-text>"));
    }
    return {};
}

// The rank is pct / 100 * (n - 1). For 25% of four values the rank is 0.75, so k = 0 and d = 0.75,
// giving 1 + (2 - 1) * 0.75 = 1.75. For 75% the rank is 2.25, giving 3 + 0.25 = 3.25.
TEST(SortedPercentile, InterpolatesBetweenRanks) {
    const std::vector<double> v{1, 2, 3, 4};
    EXPECT_DOUBLE_EQ(sorted_percentile(v, 50), 2.5);
    EXPECT_DOUBLE_EQ(sorted_percentile(v, 25), 1.75);
    EXPECT_DOUBLE_EQ(sorted_percentile(v, 75), 3.25);
    EXPECT_DOUBLE_EQ(sorted_percentile(v, 0), 1.0);
    EXPECT_DOUBLE_EQ(sorted_percentile(v, 100), 4.0);
}

TEST(SortedPercentile, SingleElementIgnoresPercentage) {
    const std::vector<double> v{7};
    EXPECT_EQ(sorted_percentile(v, 0), 7);
    EXPECT_EQ(sorted_percentile(v, 100), 7);
    // Even an out-of-range percentage: the one-element check comes first.
    EXPECT_EQ(sorted_percentile(v, 250), 7);
    // NaN would fail the "zero <= pct" check on a longer vector.
    EXPECT_EQ(sorted_percentile(v, kNaN), 7);
}

TEST(SortedPercentile, JustBelowHundredStaysInRange) {
    const std::vector<double> v{1, 2, 3};
    // A pct just below 100 misses the pct == 100 branch, and its rank can round to 2, the last
    // index. The k + 1 >= size guard then returns the last element instead of reading past the
    // end.
    EXPECT_DOUBLE_EQ(sorted_percentile(v, std::nextafter(100.0, 0.0)), 3.0);
}

TEST(SortedPercentile, MisuseRaisesInternalErrors) {
    const std::vector<double> v{1, 2};
    EXPECT_EQ(failure_message([] { (void)sorted_percentile({}, 50); }),
              "assertion failed: !sorted_samples.is_empty()");
    EXPECT_EQ(failure_message([&] { (void)sorted_percentile(v, -0.5); }), "assertion failed: zero <= pct");
    // NaN fails the !(pct >= 0.0) test, so it is reported with the same message as a negative
    // percentage.
    EXPECT_EQ(failure_message([&] { (void)sorted_percentile(v, kNaN); }), "assertion failed: zero <= pct");
    EXPECT_EQ(failure_message([&] { (void)sorted_percentile(v, 100.5); }),
              "assertion failed: pct <= hundred");
}

TEST(ExactSum, KeepsLowOrderBits) {
    // Summed plainly, 1.0 is lost against 1e100. The partials keep it as a low-order part that
    // remains after the two large values cancel.
    EXPECT_EQ(exact_sum({1e100, 1.0, -1e100}), 1.0);
    EXPECT_EQ(exact_sum({}), 0.0);
    // The exact sum of ten 0.1 rounds to 1.0; plain summation drifts to
    // 0.9999999999999999.
    EXPECT_EQ(exact_sum(std::vector<double>(10, 0.1)), 1.0);
    // At 1e16 the gap between doubles is 2, so each 1.0 added alone would round away. The partials
    // hold both and give 1e16 + 2.
    EXPECT_EQ(exact_sum({1e16, 1.0, 1.0}), 1e16 + 2.0);
}

// Non-finite samples are added into the separate special sum: inf + 1 stays inf, inf + -inf is
// NaN, and NaN spreads. 1e308 + 1e308 makes the running sum infinite, and that goes into the
// special sum too.
TEST(ExactSum, NonFiniteValuesGiveThePlainResult) {
    EXPECT_EQ(exact_sum({kInf, 1.0}), kInf);
    EXPECT_EQ(exact_sum({1.0, -kInf, 5.0}), -kInf);
    EXPECT_TRUE(std::isnan(exact_sum({kInf, -kInf})));
    EXPECT_TRUE(std::isnan(exact_sum({1.0, kNaN})));
    EXPECT_EQ(exact_sum({1e308, 1e308}), kInf);
}

TEST(TotalOrder, SignedZeroesAndNaNs) {
    // Negation flips the sign bit, which gives a negative NaN. signbit is used below because ==
    // cannot tell -0 from +0, or one NaN from another.
    const double neg_nan = -kNaN;
    std::vector<double> v{kNaN, 1.0, 0.0, -0.0, neg_nan, -kInf, kInf, -1.0};
    sort_total_order(v);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -kInf);
    EXPECT_EQ(v[2], -1.0);
    EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
    EXPECT_EQ(v[5], 1.0);
    EXPECT_EQ(v[6], kInf);
    EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
}

TEST(SummarizeSamples, AllFields) {
    // Sorted, the samples are {1, 2, 3, 4, 10}: the sum is 20, the mean 4 and the median 3. The
    // quartile ranks 1 and 3 land exactly on 2 and 4. The variance divides by n - 1 = 4.
    const std::vector<double> samples{4, 1, 3, 2, 10};
    const std::vector<double> before = samples;
    const SampleSummary s = summarize_samples(samples);
    EXPECT_EQ(samples, before);  // the caller's list is left alone
    EXPECT_DOUBLE_EQ(s.sum, 20);
    EXPECT_DOUBLE_EQ(s.minimum, 1);
    EXPECT_DOUBLE_EQ(s.maximum, 10);
    EXPECT_DOUBLE_EQ(s.mean, 4);
    EXPECT_DOUBLE_EQ(s.median, 3);
    // (0 + 9 + 1 + 4 + 36) / 4
    EXPECT_DOUBLE_EQ(s.variance, 12.5);
    EXPECT_DOUBLE_EQ(s.std_deviation, std::sqrt(12.5));
    EXPECT_DOUBLE_EQ(s.std_deviation_pct, std::sqrt(12.5) / 4 * 100);
    // |3 - x| = 1, 2, 0, 1, 7 -> median 1
    EXPECT_DOUBLE_EQ(s.median_deviation, kMadScale);
    EXPECT_DOUBLE_EQ(s.median_deviation_pct, kMadScale / 3 * 100);
    EXPECT_DOUBLE_EQ(s.quartile_1, 2);
    EXPECT_DOUBLE_EQ(s.quartile_2, 3);
    EXPECT_DOUBLE_EQ(s.quartile_3, 4);
    EXPECT_DOUBLE_EQ(s.quartile_range, 2);
}

TEST(SummarizeSamples, SingleZeroSample) {
    // With one sample the variance branch sets 0 instead of dividing by n - 1 = 0.
    const SampleSummary s = summarize_samples({0.0});
    EXPECT_EQ(s.sum, 0);
    EXPECT_EQ(s.median, 0);
    EXPECT_EQ(s.variance, 0);
    EXPECT_EQ(s.quartile_1, 0);
    EXPECT_EQ(s.quartile_3, 0);
    // 0 / 0: the percentages are NaN, nothing checks.
    EXPECT_TRUE(std::isnan(s.std_deviation_pct));
    EXPECT_TRUE(std::isnan(s.median_deviation_pct));
}

TEST(SummarizeSamples, NaNSamplesArePassedOverForExtremes) {
    // fmin and fmax pass over the NaN, so the extremes come from 5 and 2. When every sample is
    // NaN, they stay NaN.
    const SampleSummary s = summarize_samples({kNaN, 5.0, 2.0});
    EXPECT_EQ(s.minimum, 2.0);
    EXPECT_EQ(s.maximum, 5.0);
    const SampleSummary all_nan = summarize_samples({kNaN, kNaN});
    EXPECT_TRUE(std::isnan(all_nan.minimum));
    EXPECT_TRUE(std::isnan(all_nan.maximum));
}

TEST(SummarizeSamples, EmptyIsAnInternalError) {
    // An empty input fails before any other work is done, with the message from summarize_samples'
    // own check.
    EXPECT_EQ(failure_message([] { (void)summarize_samples({}); }), "assertion failed: !self.is_empty()");
}

}  // namespace
}  // namespace runner
