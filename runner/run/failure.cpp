/*
 * Builds and writes the runner's failure reports and raises and catches the failure signal. Each
 * fail function builds a FailurePayload, writes its report through write_report, then throws a
 * FailureSignal carrying it. Because of that order, catch_failure and report_current_exception
 * return a FailureSignal's payload without a second report, and only report other exceptions,
 * which get no position. write_report appends whatever the installed backtrace appender returns.
 * It then sends the text to the calling thread's capture buffer, or to standard error under
 * stderr_lock. Thread names come from the slot that set_current_thread_name fills.
 */
#include "run/failure.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "platform/platform.hpp"
#include "run/thread_owned.hpp"
#include "run/capture.hpp"

namespace runner {

namespace {

// The runner's own record of thread names; the entry names its thread
// "main" (nothing is named before an entry runs).
ThreadOwned<std::string>& thread_name_slot() {
    // A function-local static is built on first use, whatever order statics in other files are
    // initialised in.
    static ThreadOwned<std::string> slot;
    return slot;
}

enum class BacktraceStyle { Note, Short, Full };

BacktraceStyle backtrace_style() {
    // Read once per process.
    static const BacktraceStyle style = [] {
        std::optional<std::string> v = platform::get_env("TEST_BACKTRACE");
        // An unset variable or "0" gives the one-time note, "full" gives the full backtrace, and
        // any other value (for example "1") gives the short one.
        if (!v || *v == "0") return BacktraceStyle::Note;
        if (*v == "full") return BacktraceStyle::Full;
        return BacktraceStyle::Short;
    }();
    return style;
}

// Only the Note style sets this flag, so the note is printed once per process.
std::atomic<bool> g_first_failure_seen{false};

std::string default_backtrace_part() {
    switch (backtrace_style()) {
        case BacktraceStyle::Note:
            // exchange returns the old value, so only the first caller sees false and gets the
            // note; later callers get an empty string. Being atomic, two threads failing at once
            // still print it only once.
            if (!g_first_failure_seen.exchange(true)) {
                return "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
            }
            return {};
        case BacktraceStyle::Full:
            return "stack backtrace:\n" + platform::capture_backtrace(true);
        case BacktraceStyle::Short:
            return "stack backtrace:\n" + platform::capture_backtrace(false);
    }
    // Reached only if the enum holds a value outside its three enumerators.
    return {};
}

// Atomic so set_backtrace_appender on one thread and write_report on another do not race.
std::atomic<BacktraceAppender> g_appender{&default_backtrace_part};

}  // namespace

std::optional<std::string_view> payload_text(const FailurePayload& payload) {
    // Owned strings and StaticText yield text; any other alternative yields nullopt, which reports
    // show as kNonTextPayloadText.
    if (const auto* owned = std::get_if<std::string>(&payload)) return std::string_view(*owned);
    if (const auto* st = std::get_if<StaticText>(&payload)) return std::string_view(st->text);
    return std::nullopt;
}

std::string failure_report_text(std::string_view thread_name, std::uint64_t thread_id,
                                std::string_view file, unsigned line, unsigned column,
                                std::string_view message) {
    std::string text = "\nthread '";
    text += thread_name;
    text += "' (";
    text += std::to_string(thread_id);
    text += ") panicked at ";
    text += file;
    text += ':';
    text += std::to_string(line);
    text += ':';
    text += std::to_string(column);
    text += ":\n";
    text += message;
    text += '\n';
    return text;
}

void set_backtrace_appender(BacktraceAppender appender) {
    // A null argument restores the default, so g_appender is never null and write_report can call
    // it without a check.
    g_appender.store(appender != nullptr ? appender : &default_backtrace_part);
}

std::string current_thread_name() { return thread_name_slot().value_or("<unnamed>"); }

// Tells an explicitly set name apart from the "<unnamed>" fallback.
bool current_thread_has_name() { return thread_name_slot().get() != nullptr; }

void set_current_thread_name(std::string name) { thread_name_slot().set(std::move(name)); }

std::string failure_report_text(std::string_view thread_name, std::uint64_t thread_id, std::string_view message) {
    std::string text = "\nthread '";
    text += thread_name;
    text += "' (";
    text += std::to_string(thread_id);
    // The header ends in "panicked:" with no " at file:line:column", which tests use to tell the
    // two forms apart.
    text += ") panicked:\n";
    text += message;
    text += '\n';
    return text;
}

namespace {

// Appends the backtrace part and writes the report into the calling thread's
// capture buffer, or to standard error when nothing is captured.
void write_report(std::string report) {
    report += g_appender.load()();
    // A closed buffer belongs to a test that has ended: its record is made,
    // so the report goes to standard error, where it is still seen.
    SharedCapture buffer = current_capture();
    // A null buffer means this thread captures nothing; both that case and a refused append fall
    // through.
    if (buffer && buffer->append(report)) return;
    // Nothing to do about a failing standard error here.
    std::lock_guard<std::recursive_mutex> guard(stderr_lock());
    (void)platform::write_stderr(report);
    (void)platform::flush_stderr();
}

void report_failure_at(const FailurePayload& payload, std::string_view file, unsigned line, unsigned column) {
    std::optional<std::string_view> text = payload_text(payload);
    write_report(failure_report_text(current_thread_name(), platform::current_thread_id(), file, line, column,
                                     text.value_or(kNonTextPayloadText)));
}

}  // namespace

void report_failure_text_at(std::string_view message, std::string_view file, unsigned line, unsigned column) {
    write_report(failure_report_text(current_thread_name(), platform::current_thread_id(), file, line, column, message));
}

void report_failure(const FailurePayload& payload, SourcePosition where) {
    report_failure_at(payload, where.file, where.line, where.column);
}

void report_failure_without_position(std::string_view message) {
    write_report(failure_report_text(current_thread_name(), platform::current_thread_id(), message));
}

std::string exception_text(const std::exception& error) {
    std::string text = platform::readable_type_name(typeid(error));
    // If what() returns null, nothing is appended and the text is the type name alone.
    if (const char* what = error.what(); what != nullptr) {
        text += ": ";
        text += what;
    }
    return text;
}

FailurePayload report_current_exception() {
    try {
        // Rethrows the exception currently being handled, so this must be called from inside a
        // catch block.
        throw;
    } catch (FailureSignal& signal) {
        // Reported when it was raised.
        return signal.payload();
    } catch (const std::exception& e) {
        std::string message = "uncaught exception of type " + exception_text(e);
        // The same message is both written and returned, so the report and the payload match.
        report_failure_without_position(message);
        return FailurePayload{std::move(message)};
    } catch (...) {
        std::optional<std::string> type = platform::current_exception_type_name();
        report_failure_without_position(type ? "uncaught exception of type " + *type
                                             : std::string("uncaught exception of unknown type"));
        // The payload carries an empty std::any, so payload_text gives nullopt and later reports
        // show the non-text placeholder.
        return FailurePayload{OtherPayload{std::any{}, type.value_or("unknown exception")}};
    }
}

void fail(std::string message, SourcePosition where) {
    FailurePayload payload{std::move(message)};
    report_failure(payload, where);
    // The report is written before the throw, so it appears even if the signal is later caught.
    throw FailureSignal(std::move(payload));
}

namespace detail {
void fail_with_text(const char* data, std::size_t size, SourcePosition where) {
    // Copies exactly size bytes, so data need not be null-terminated.
    fail(std::string(data, size), where);
}
}  // namespace detail

void fail_static(const char* message, SourcePosition where) {
    FailurePayload payload{StaticText{message}};
    report_failure(payload, where);
    throw FailureSignal(std::move(payload));
}

void fail_with_value(OtherPayload value, SourcePosition where) {
    FailurePayload payload{std::move(value)};
    report_failure(payload, where);
    throw FailureSignal(std::move(payload));
}

// Skips building a SourcePosition and passes the parts straight to report_failure_at.
void fail_at(std::string message, std::string_view file, unsigned line, unsigned column) {
    FailurePayload payload{std::move(message)};
    report_failure_at(payload, file, line, column);
    throw FailureSignal(std::move(payload));
}

std::optional<FailurePayload> catch_failure(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (FailureSignal& signal) {
        // No report here: it was written when the signal was raised.
        return signal.take_payload();
    } catch (...) {
        // A C++ exception that was not raised as a failure signal: it has no
        // report yet, and its raising position is unknown.
        return report_current_exception();
    }
}

}  // namespace runner
