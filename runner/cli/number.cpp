/*
 * Maps each NumberError to its message and parses an optional '+' and ASCII digits into a value no
 * greater than max. Every character is checked before any arithmetic, so a stray character gives
 * InvalidDigit even when the digits before it are already too large.
 */
#include "cli/number.hpp"

namespace runner {

std::string_view number_error_text(NumberError error) {
    switch (error) {
        case NumberError::Empty:
            return "cannot parse integer from empty string";
        case NumberError::InvalidDigit:
            return "invalid digit found in string";
        case NumberError::TooLarge:
            return "number too large to fit in target type";
    }
    // Reached only for a value outside the three enumerators, and it falls back to the
    // invalid-digit text.
    return "invalid digit found in string";
}

DecimalNumber parse_decimal(std::string_view text, std::uint64_t max) {
    DecimalNumber result;
    if (text.empty()) {
        result.error = NumberError::Empty;
        return result;
    }
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        result.error = NumberError::InvalidDigit;
        return result;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            result.error = NumberError::InvalidDigit;
            return result;
        }
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests that value*10+digit <= max without overflowing. With max 255, value 25 and digit
        // 6, (255-6)/10 = 24 < 25, so the result is TooLarge. The digit > max test keeps the
        // subtraction from wrapping when max is below 9.
        if (digit > max || value > (max - digit) / 10) {
            result.error = NumberError::TooLarge;
            return result;
        }
        value = value * 10 + digit;
    }
    result.value = value;
    return result;
}

}  // namespace runner
