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
// boundary: the in-process run of a test, or the runner entry, which ends the
// process with status 101.
//
// Do not catch FailureSignal (or catch(...)) in test code unless you rethrow.
#pragma once

#include "runner/language_check.hpp"

#include <any>
#include <cstdint>
#include <functional>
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

// What the failure report shows for a non-text payload.
inline constexpr std::string_view kNonTextPayloadText = "<non-text failure payload>";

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
// Raise a failure signal with owned text at a position given as its parts,
// the file as the report should show it (the checks pass a path relative to
// the project root).
[[noreturn]] void fail_at(std::string message, std::string_view file, unsigned line, unsigned column);

// Writes the failure report for `payload` raised at `where` (without
// throwing). Exposed for boundaries that turn foreign exceptions into
// failures and for the process-ending failure hook.
void report_failure(const FailurePayload& payload, SourcePosition where);

// Writes the report of a failure whose raising position is unknown (an
// exception that was not raised as a failure signal, std::terminate):
//
//   "\nthread '{name}' ({id}) panicked:\n{message}\n"
//
// plus the backtrace part, where report_failure would write it.
void report_failure_without_position(std::string_view message);

// For a catch block handling an exception that is not a FailureSignal: writes
// its report (without a position: where it was thrown is not known) and
// returns the payload it becomes. The message names the exception's type,
// demangled where the platform can, and its what() text for a
// std::exception: "uncaught exception of type std::runtime_error: kaput";
// "uncaught exception of type int" (a non-text payload); "uncaught exception
// of unknown type" where the type cannot be found out.
FailurePayload report_current_exception();

// Builds the report text itself (no backtrace part), for tests.
std::string failure_report_text(std::string_view thread_name, std::uint64_t thread_id,
                                std::string_view file, unsigned line, unsigned column,
                                std::string_view message);
// The same for a failure without a raising position.
std::string failure_report_text(std::string_view thread_name, std::uint64_t thread_id, std::string_view message);

// The report writes the backtrace part after the first line; the in-process
// run installs the TEST_BACKTRACE behaviour here. Called with the report text
// so far; returns the text to append. Default: the note on the first failure
// of the process.
using BacktraceAppender = std::string (*)();
void set_backtrace_appender(BacktraceAppender appender);

// Runner-side name of the calling thread, as the failure report shows it:
// the name given by set_current_thread_name, "main" for the main thread,
// "<unnamed>" for any other thread.
std::string current_thread_name();
void set_current_thread_name(std::string name);

// Runs `body`; returns nullopt when it returned normally, or the payload of a
// failure signal it raised. Other C++ exceptions are turned into failures
// too: their report is written here by report_current_exception
// (std::exception: owned text naming its type and what(); anything else: a
// non-text payload).
std::optional<FailurePayload> catch_failure(const std::function<void()>& body);

}  // namespace runner
