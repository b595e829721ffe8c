// UTF-8 decoding and encoding: the one implementation every part of the
// tree uses (argument and environment checks, the console and path
// conversions, the reports, the terminal descriptions, the tool and its
// intake suite).
//
// Well-formed UTF-8 is strict here: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF. Text that must be shown whatever it holds is read
// lossily, each invalid sequence (its maximal subpart: the lead byte plus the
// continuation bytes that could still have started a well-formed sequence)
// becoming one U+FFFD, which is the usual practice for showing invalid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// One step of decoding at `pos` (pos < bytes.size()).
// For a well-formed sequence: `valid` is true, `length` is its byte count and
// `code_point` its value. Otherwise `valid` is false and `length` is the
// length of the maximal subpart (at least 1), which stands for one U+FFFD.
struct Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
Step decode_step(std::string_view bytes, std::size_t pos);

// Length of the longest prefix that is well-formed UTF-8.
std::size_t valid_prefix(std::string_view bytes);
// Whether all of `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Appends `bytes` decoded as UTF-8, every invalid sequence (maximal subpart)
// replaced by U+FFFD; well-formed text passes unchanged.
void append_lossy(std::string& out, std::string_view bytes);
std::string lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (must be a Unicode scalar value).
void append(std::string& out, char32_t code_point);

// The length a sequence starting with `lead` announces by its bit pattern
// alone: 1 for ASCII, 2 for 110xxxxx, 3 for 1110xxxx, 4 for 11110xxx, and 1
// for a byte that cannot start a sequence (a continuation byte, F8-FF). No
// range checks: this is for splitting text into characters, not validating.
std::size_t sequence_length(unsigned char lead);

// How many bytes at the end of `bytes` are the start of a UTF-8 sequence
// that is not complete yet (0 to 3): text written in pieces may split a
// character.
std::size_t incomplete_tail(std::string_view bytes);

}  // namespace platform::utf8
