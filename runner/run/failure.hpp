// The runner's side of the failure signal (runner/failure.hpp): writing
// failure reports, turning foreign exceptions into failures, the names
// reports give threads, and the seams the tests use. run/failure.cpp
// implements both headers.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runner/failure.hpp"

namespace runner {

// What the failure report shows for a non-text payload.
inline constexpr std::string_view kNonTextPayloadText = "<non-text failure payload>";

// Raise a failure signal with owned text at a position given as its parts,
// the file as the report should show it (the checks pass a path relative to
// the project root).
[[noreturn]] void fail_at(std::string message, std::string_view file, unsigned line, unsigned column);

// Writes the failure report of a failure that does not end the thread (a
// non-fatal check) at a position given as its parts.
void report_failure_text_at(std::string_view message, std::string_view file, unsigned line, unsigned column);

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
// the name given by set_current_thread_name ("main" for the thread that
// runs the entry), else "<unnamed>".
std::string current_thread_name();
bool current_thread_has_name();
void set_current_thread_name(std::string name);

// Runs `body`; returns nullopt when it returned normally, or the payload of a
// failure signal it raised. Other C++ exceptions are turned into failures
// too: their report is written here by report_current_exception
// (std::exception: owned text naming its type and what(); anything else: a
// non-text payload).
std::optional<FailurePayload> catch_failure(const std::function<void()>& body);

// The text of a standard exception as reports show it: its type, demangled
// where the platform can, then ": " and its what() text; a what() that gives
// a null pointer adds nothing ("NullWhat" rather than a crash).
std::string exception_text(const std::exception& error);

}  // namespace runner
