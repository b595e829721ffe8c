// Source positions: where a check, a failure or a declaration stands.
// Light on purpose (every test file includes it through runner/test.hpp).
#pragma once

#include "runner/language_check.hpp"

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace runner {

// A position in the source: the file as the compiler names it, the line and
// the column. Plain data, so that it means the same to the runner's library
// and to a suite built with another compiler, standard library or feature
// macros; each side fills it inline (detail::current_position).
struct SourcePosition {
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;
};

namespace detail {

// The position of the expression that calls this; as a default argument,
// the position of the call it belongs to. Taken from what the including
// translation unit's compiler offers: std::source_location, or the position
// builtins (clang 14 with libstdc++ 12 has no std::source_location). Only
// the plain SourcePosition leaves this function.
#if defined(__cpp_lib_source_location)
constexpr SourcePosition current_position(std::source_location where = std::source_location::current()) noexcept {
    return SourcePosition{where.file_name(), static_cast<unsigned>(where.line()),
                          static_cast<unsigned>(where.column())};
}
#else
constexpr SourcePosition current_position(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    return SourcePosition{file, line, column};
}
#endif

}  // namespace detail
}  // namespace runner
