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

#include "runner/fail.hpp"
#include "runner/position.hpp"

namespace runner {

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
// Raise a failure signal whose payload is not text.
[[noreturn]] void fail_with_value(OtherPayload value, SourcePosition where = detail::current_position());
}  // namespace runner
