// The checks, the runner's side (runner/check.hpp has the macros);
// authoring/check.cpp implements both headers.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "runner/check.hpp"

namespace runner {

// The part of `file` that lies below `root`, for showing source positions
// relative to the project root. `/` and `\` count as the same separator,
// and a root with a drive letter is matched without regard to case. A
// relative `file` (some build tools hand the compiler paths relative to the
// build directory) loses its leading "./" and "../" steps first, and then
// `root` without its leading "/" or drive when the rest starts with that.
// A file outside the root, or an empty root, leaves `file` unchanged.
std::string_view project_relative_path(std::string_view file, std::string_view root);

namespace detail {

// What a failing check reports: its first line without the message (the
// check as written) and the lines after it.
class CheckReport {
public:
    std::string headline;
    std::string details;
};

// A value's text (or a context line) being built.
class TextBuffer {
public:
    std::string text;
};

// A failed check's outcome.
CheckOutcome failed_check(std::string headline, std::string details = {});

// The text of the pieces streamed into `text` ("" when none came).
std::string streamed_text(const StreamedText& text);

// The text a check shows for a value.
template <typename T>
std::string value_text(const T& value) {
    TextBuffer out;
    write_value(out, value);
    return std::move(out.text);
}

// Two texts that both hold a line break: a line diff.
CheckOutcome text_lines_failure(const char* check, std::string_view left, std::string_view right);

std::string quoted_string(std::string_view text);
std::string quoted_char(char c);
std::string floating_text(double value);
std::string floating_text(long double value);

// "{object of type T}", for a value with nothing to show it by.
std::string unprintable_text(const std::type_info& type);
// For a catch block around a value's operator<<: "{T: operator<< threw ...}".
std::string print_failure_text(const std::type_info& type);

}  // namespace detail

}  // namespace runner
