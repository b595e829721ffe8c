/*
 * Checks shortest_positional in three ways: a table of edge values (zeros, subnormals, extremes, a
 * value that cannot be represented), no text for NaN and the infinities, and random bit patterns.
 * For each random value the test requires no exponent, an exact read-back with strtod, the right
 * sign, no point on a whole value, and no trailing zero on a fraction. The digit count must equal
 * the fewest digits that printf's %e form needs to read back.
 */
#include "report/formatters/report_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using runner::shortest_positional;

TEST(ShortestPositional, Table) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {0.25, "0.25"},
        {1.0, "1"},
        {2.0, "2"},
        {0.5, "0.5"},
        {0.00125, "0.00125"},
        {0.0, "0"},
        {-0.0, "-0"},
        {-1.5, "-1.5"},
        {10.0, "10"},
        {123.456, "123.456"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {120000.0, "120000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
        {std::numeric_limits<double>::min(), "0." + std::string(307, '0') + "22250738585072014"},
        {9007199254740993.0, "9007199254740992"},  // not representable: rounds to 2^53
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortest_positional(c.value), c.text) << c.text;
    }
}

TEST(ShortestPositional, NoTextForNanAndInfinity) {
    EXPECT_FALSE(shortest_positional(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(shortest_positional(std::numeric_limits<double>::infinity()).has_value());
    EXPECT_FALSE(shortest_positional(-std::numeric_limits<double>::infinity()).has_value());
}

// Number of significant digits of a positional text (leading zeros and the
// point do not count; trailing zeros of a whole number do not count either).
std::size_t significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    const std::size_t first = digits.find_first_not_of('0');
    // A text made only of zeros, such as "0" or "-0", counts as one digit, matching precision 1 in
    // fewest_round_trip_digits.
    if (first == std::string::npos) return 1;
    digits.erase(0, first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits.size();
}

// The fewest significant digits that read back as `value`, found with printf.
std::size_t fewest_round_trip_digits(double value) {
    // "%.*e" with precision - 1 decimals prints exactly `precision` significant digits; 17 digits
    // are enough to read back any double, so the return of 17 after the loop is only a fallback.
    for (int precision = 1; precision <= 17; ++precision) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
        if (std::strtod(buffer, nullptr) == value) return static_cast<std::size_t>(precision);
    }
    return 17;
}

TEST(ShortestPositional, RandomDoublesReadBackExactlyWithFewestDigits) {
    // A fixed seed makes every run test the same 20000 values.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        // Raw bit patterns reach negatives, subnormals and very large magnitudes. NaN and infinity
        // patterns are skipped.
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const auto text = shortest_positional(value);
        ASSERT_TRUE(text.has_value());
        ASSERT_EQ(text->find_first_of("eE"), std::string::npos) << *text;
        ASSERT_EQ(std::strtod(text->c_str(), nullptr), value) << *text;
        ASSERT_EQ(std::signbit(value), text->front() == '-') << *text;
        // A whole value has no point at all; any other value ends in a nonzero digit.
        if (value == std::trunc(value)) {
            ASSERT_EQ(text->find('.'), std::string::npos) << *text;
        } else {
            ASSERT_NE(text->back(), '0') << *text;
        }
        ASSERT_EQ(significant_digits(*text), fewest_round_trip_digits(value)) << *text;
    }
}

}  // namespace
