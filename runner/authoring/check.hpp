// The checks, the runner's side (runner/check.hpp has the macros);
// authoring/check.cpp implements both headers.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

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

// "{object of type T}", for a value with nothing to show it by.
std::string unprintable_text(const std::type_info& type);
// For a catch block around a value's operator<<: "{T: operator<< threw ...}".
std::string print_failure_text(const std::type_info& type);

}  // namespace detail

}  // namespace runner
