// strutil: a few string helpers, the library the example suite tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace strutil {

// `text` without the spaces, tabs and line breaks at either end.
std::string_view trim(std::string_view text);

// The fields of `text` between each `separator`; empty fields are kept, so
// "a,,b" gives three fields and "" gives one empty field.
std::vector<std::string> split(std::string_view text, char separator);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// `text` with every occurrence of `from` replaced by `to`, left to right and
// without overlap. Throws std::invalid_argument when `from` is empty.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// ASCII letters in upper case; every other byte unchanged.
std::string to_upper(std::string_view text);

// A decimal int with an optional sign, nothing else (no spaces).
// Throws std::invalid_argument for anything else ("not a number: ..."),
// std::out_of_range when the value does not fit.
int parse_int(std::string_view text);

// How many times `needle` occurs in `text` without overlap (0 for an empty
// needle).
std::size_t count(std::string_view text, std::string_view needle);

}  // namespace strutil
