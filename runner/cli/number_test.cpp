/*
 * Table-driven tests of parse_decimal over the accepted forms, each error kind and narrower
 * maxima, plus the exact message of number_error_text for each error.
 */
#include "cli/number.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

// One parse: the text, the bound passed as max, and what it should give.
struct Case {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;  // nullopt: an error
    std::optional<NumberError> error;
};

TEST(ParseDecimal, AcceptsOnlyAnOptionalPlusAndDigits) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    // Leading zeros after one '+' are accepted even past 20 characters. A lone '+', a second sign
    // or any '-' (even "-0") is InvalidDigit, and the two-byte entry checks that only ASCII '0' to
    // '9' count as digits. Max 0 accepts only "0".
    const std::vector<Case> cases = {
        {"0", kMax, 0, {}},
        {"+0", kMax, 0, {}},
        {"42", kMax, 42, {}},
        {"+42", kMax, 42, {}},
        {"000042", kMax, 42, {}},
        {"18446744073709551615", kMax, UINT64_MAX, {}},
        {"+018446744073709551615", kMax, UINT64_MAX, {}},
        {"", kMax, {}, NumberError::Empty},
        {"+", kMax, {}, NumberError::InvalidDigit},
        {"-", kMax, {}, NumberError::InvalidDigit},
        {"-1", kMax, {}, NumberError::InvalidDigit},
        {"-0", kMax, {}, NumberError::InvalidDigit},
        {"++1", kMax, {}, NumberError::InvalidDigit},
        {"+-1", kMax, {}, NumberError::InvalidDigit},
        {" 1", kMax, {}, NumberError::InvalidDigit},
        {"1 ", kMax, {}, NumberError::InvalidDigit},
        {"1_000", kMax, {}, NumberError::InvalidDigit},
        {"0x10", kMax, {}, NumberError::InvalidDigit},
        {"1.0", kMax, {}, NumberError::InvalidDigit},
        {"\xD9\xA3", kMax, {}, NumberError::InvalidDigit},  // a non-ASCII digit
        {"18446744073709551616", kMax, {}, NumberError::TooLarge},
        {"99999999999999999999999", kMax, {}, NumberError::TooLarge},
        // Any stray character makes the text not a number, however long it is.
        {"99999999999999999999999x", kMax, {}, NumberError::InvalidDigit},
        // A narrower target.
        {"255", 255, 255, {}},
        {"256", 255, {}, NumberError::TooLarge},
        {"0", 0, 0, {}},
        {"1", 0, {}, NumberError::TooLarge},
    };
    for (const Case& c : cases) {
        const DecimalNumber n = parse_decimal(c.text, c.max);
        // A case with a value checks both ok() and the value. An error case compares the whole
        // optional, so it also fails if the parse succeeded or gave a different error.
        if (c.value) {
            // The quoted text names the failing case, since all cases share one test.
            EXPECT_TRUE(n.ok()) << "'" << c.text << "'";
            EXPECT_EQ(n.value, *c.value) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(n.error, c.error) << "'" << c.text << "'";
        }
    }
}

TEST(NumberErrorText, TheThreeTexts) {
    EXPECT_EQ(number_error_text(NumberError::Empty), "cannot parse integer from empty string");
    EXPECT_EQ(number_error_text(NumberError::InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(number_error_text(NumberError::TooLarge), "number too large to fit in target type");
}

}  // namespace
}  // namespace runner
