// The failure signal: how a test, or the runner itself, stops with a message.
//
// A failure signal is a C++ exception of type FailureSignal. Raising one
// (runner::fail and friends) first writes the failure report
//
//   "\nthread '{name}' ({id}) panicked at {file}:{line}:{column}:\n{message}\n"
//
// with the source position of the raising statement, into the raising
// thread's capture buffer when one is set (capture.hpp) and otherwise to
// standard error, and then throws. It unwinds to the nearest catching
// boundary: the in-process run of a test, or the runner entry, which then
// returns status 101.
//
// Do not catch FailureSignal (or catch(...)) in test code unless you rethrow.
#pragma once

#include "runner/language_check.hpp"

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// Text that lives as long as the program.
struct StaticText {
    const char* text;
};

// A value that is not text; `type_name` renders the value's type identity.
struct OtherPayload {
    std::any value;
    std::string type_name;
};

// The payload of a failure signal: owned text, static text or another value.
using FailurePayload = std::variant<std::string, StaticText, OtherPayload>;

// The text of a payload, or nullopt for a non-text payload.
std::optional<std::string_view> payload_text(const FailurePayload& payload);

class FailureSignal {
public:
    explicit FailureSignal(FailurePayload payload) : payload_(std::move(payload)) {}
    const FailurePayload& payload() const { return payload_; }
    FailurePayload take_payload() { return std::move(payload_); }

private:
    FailurePayload payload_;
};

// Raise a failure signal with owned text.
[[noreturn]] void fail(std::string message, SourcePosition where = detail::current_position());
// Raise a failure signal with static text.
[[noreturn]] void fail_static(const char* message, SourcePosition where = detail::current_position());
// Raise a failure signal whose payload is not text.
[[noreturn]] void fail_with_value(OtherPayload value, SourcePosition where = detail::current_position());
}  // namespace runner
