#include "model/stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "model/stable_order.hpp"
#include "model/text.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {

// Maps a double onto an unsigned key whose natural order is the IEEE total
// order: negative values (sign bit set) have all bits flipped, so that larger
// magnitudes come first; non-negative values get the sign bit set, so that
// they follow every negative value.
std::uint64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    constexpr std::uint64_t sign = std::uint64_t{1} << 63;
    return (bits & sign) != 0 ? ~bits : (bits | sign);
}

std::vector<double> sorted_copy(const std::vector<double>& values) {
    std::vector<double> copy = values;
    sort_total_order(copy);
    return copy;
}

}  // namespace

bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

void sort_total_order(std::vector<double>& values) {
    // Elements equal in the total order are the same value, so a stable
    // sort gives what any sort would.
    stable_sort_items(values, total_order_less);
}

double exact_sum(const std::vector<double>& samples) {
    std::vector<double> partials;
    // Infinities and NaNs cannot take part in the error-free additions below
    // (inf - inf is NaN); they are added up plainly on the side, and so is an
    // overflow of the finite values.
    double special = 0.0;
    bool has_special = false;
    for (double sample : samples) {
        if (!std::isfinite(sample)) {
            special += sample;
            has_special = true;
            continue;
        }
        double x = sample;
        std::size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            const double hi = x + y;
            if (!std::isfinite(hi)) {
                // The exact sum no longer fits a double.
                special += hi;
                has_special = true;
                x = 0.0;
                break;
            }
            const double lo = y - (hi - x);
            if (lo != 0.0) partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        partials.push_back(x);
    }
    double total = 0.0;
    for (double p : partials) total += p;
    return has_special ? special + total : total;
}

double sorted_percentile(const std::vector<double>& sorted, double pct) {
    if (sorted.size() == 1) return sorted.front();
    if (sorted.empty()) fail_static("assertion failed: !sorted_samples.is_empty()");
    if (!(pct >= 0.0)) fail_static("assertion failed: zero <= pct");
    if (pct > 100.0) fail_static("assertion failed: pct <= hundred");
    if (pct == 100.0) return sorted.back();
    const double length = static_cast<double>(sorted.size() - 1);
    const double rank = pct / 100.0 * length;
    const double lower = std::floor(rank);
    const double d = rank - lower;
    const auto k = static_cast<std::size_t>(lower);
    // pct just below 100 can round rank up to the last index.
    if (k + 1 >= sorted.size()) return sorted.back();
    return sorted[k] + (sorted[k + 1] - sorted[k]) * d;
}

SampleSummary summarize_samples(const std::vector<double>& samples) {
    if (samples.empty()) fail_static("assertion failed: !self.is_empty()");
    SampleSummary s;
    const double n = static_cast<double>(samples.size());

    s.sum = exact_sum(samples);
    // std::fmin/fmax pass over a NaN operand, so a NaN sample only shows when
    // every sample is NaN.
    s.minimum = samples.front();
    s.maximum = samples.front();
    for (double x : samples) {
        s.minimum = std::fmin(s.minimum, x);
        s.maximum = std::fmax(s.maximum, x);
    }
    s.mean = s.sum / n;

    const std::vector<double> sorted = sorted_copy(samples);
    s.median = sorted_percentile(sorted, 50.0);

    if (samples.size() >= 2) {
        double squares = 0.0;
        for (double x : samples) {
            const double d = x - s.mean;
            squares += d * d;
        }
        s.variance = squares / (n - 1.0);
    } else {
        s.variance = 0.0;
    }
    s.std_deviation = std::sqrt(s.variance);
    s.std_deviation_pct = s.std_deviation / s.mean * 100.0;

    std::vector<double> deviations;
    deviations.reserve(samples.size());
    for (double x : samples) deviations.push_back(std::fabs(s.median - x));
    sort_total_order(deviations);
    s.median_deviation = sorted_percentile(deviations, 50.0) * kMadScale;
    s.median_deviation_pct = s.median_deviation / s.median * 100.0;

    s.quartile_1 = sorted_percentile(sorted, 25.0);
    s.quartile_2 = sorted_percentile(sorted, 50.0);
    s.quartile_3 = sorted_percentile(sorted, 75.0);
    s.quartile_range = s.quartile_3 - s.quartile_1;
    return s;
}

}  // namespace runner
