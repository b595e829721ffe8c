// Text helpers shared by the machine-readable formatters: lossy UTF-8
// decoding of captured bytes and the shortest round-trip text of a double.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// One step of UTF-8 decoding at `pos` (pos < bytes.size()).
// For a well-formed sequence: `valid` is true, `length` is its byte count and
// `code_point` its value. Otherwise `valid` is false and `length` is the
// length of the maximal subpart (the lead byte plus the continuation bytes
// that could still have started a well-formed sequence, at least 1): that
// whole subpart stands for one U+FFFD, which is the usual practice for
// showing invalid UTF-8.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos);

// Appends `bytes` decoded as UTF-8, every invalid sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The shortest decimal text that reads back as the same double, written in
// plain positional notation: no exponent, no fractional part when the value
// is whole ("2", "0.5", "0.00125", "1000000000000000000000"), a leading "-"
// for negative values including negative zero. std::nullopt for NaN and the
// infinities, which have no such text; each caller decides what to write.
std::optional<std::string> shortest_positional(double value);

}  // namespace runner
