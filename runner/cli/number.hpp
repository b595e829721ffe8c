// Decimal numbers read from text: thread counts, shuffle seeds and
// millisecond thresholds.
//
// The accepted form is an optional single leading "+" followed by at least
// one digit 0 to 9, and nothing else: no spaces, no "-", no other signs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace runner {

enum class NumberError {
    Empty,         // the text is empty
    InvalidDigit,  // a character other than a digit (a lone "+", a "-", a space, ...)
    TooLarge,      // the digits name a number beyond the target range
};

// "cannot parse integer from empty string", "invalid digit found in string"
// or "number too large to fit in target type".
std::string_view number_error_text(NumberError error);

struct DecimalNumber {
    std::uint64_t value = 0;
    std::optional<NumberError> error;
    bool ok() const { return !error.has_value(); }
};

// Parses `text` as a decimal number in 0..=`max`. A text that contains any
// character other than the optional leading "+" and digits is InvalidDigit,
// whatever its length; only a well-formed number can be TooLarge.
DecimalNumber parse_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace runner
