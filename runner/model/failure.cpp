/*
 * Raises and reports test failures. fail, fail_static and fail_with_value each build a
 * FailurePayload, have report_failure write one report (thread name and id, position, message,
 * then the backtrace part from the installed appender) and then throw a FailureSignal carrying
 * that payload. The report goes into the current capture buffer when there is one, else to
 * standard error. catch_failure runs a body and turns a FailureSignal into its payload without a
 * second report, while any other exception is reported there. Thread names are thread-local, and
 * the backtrace style is read from TEST_BACKTRACE once per process.
 */
#include "runner/failure.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "platform/platform.hpp"
#include "runner/capture.hpp"

namespace runner {

namespace {

// The runner's own record of thread names. The main thread runs static
// initialisation, so naming it here names it "main".
thread_local std::optional<std::string> t_thread_name;
// Runs once during static initialisation, on the thread performing it; every other thread stays
// unnamed until set_current_thread_name.
const bool g_main_named = [] {
    t_thread_name = "main";
    return true;
}();

enum class BacktraceStyle { Note, Short, Full };

BacktraceStyle backtrace_style() {
    // Read once per process.
    static const BacktraceStyle style = [] {
        std::optional<std::string> v = platform::get_env("TEST_BACKTRACE");
        // Unset or "0" gives only the one-time note, "full" the full backtrace, and any other
        // value, such as "1", the short one.
        if (!v || *v == "0") return BacktraceStyle::Note;
        if (*v == "full") return BacktraceStyle::Full;
        return BacktraceStyle::Short;
    }();
    return style;
}

std::atomic<bool> g_first_failure_seen{false};

std::string default_backtrace_part() {
    switch (backtrace_style()) {
        case BacktraceStyle::Note:
            // exchange returns the old value, so only the first failure in the whole process, on
            // any thread, gets the note; later ones add nothing.
            if (!g_first_failure_seen.exchange(true)) {
                return "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
            }
            return {};
        case BacktraceStyle::Full:
            return "stack backtrace:\n" + platform::capture_backtrace(true);
        case BacktraceStyle::Short:
            return "stack backtrace:\n" + platform::capture_backtrace(false);
    }
    return {};
}

// Atomic so that set_backtrace_appender can replace it while other threads are reporting.
std::atomic<BacktraceAppender> g_appender{&default_backtrace_part};

}  // namespace

std::optional<std::string_view> payload_text(const FailurePayload& payload) {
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
    // A null appender restores the default, so report_failure never calls a null pointer.
    g_appender.store(appender != nullptr ? appender : &default_backtrace_part);
}

std::string current_thread_name() {
    (void)g_main_named;
    return t_thread_name.value_or("<unnamed>");
}

void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }

void report_failure(const FailurePayload& payload, platform::SourceLocation where) {
    std::optional<std::string_view> text = payload_text(payload);
    // A payload without text (an OtherPayload) is shown as kNonTextPayloadText.
    std::string report = failure_report_text(current_thread_name(), platform::current_thread_id(),
                                             where.file_name(), where.line(), where.column(),
                                             text.value_or(kNonTextPayloadText));
    report += g_appender.load()();
    // With a capture buffer the report joins the test's captured output in write order; otherwise
    // it goes to standard error under stderr_lock, so reports from several threads are written one
    // at a time.
    if (SharedCapture buffer = current_capture()) {
        buffer->append(report);
    } else {
        // Nothing to do about a failing standard error here.
        std::lock_guard<std::recursive_mutex> guard(stderr_lock());
        (void)platform::write_stderr(report);
        (void)platform::flush_stderr();
    }
}

void fail(std::string message, platform::SourceLocation where) {
    FailurePayload payload{std::move(message)};
    report_failure(payload, where);
    // The report is written before the throw, so the catcher must not report again; catch_failure
    // only takes the payload.
    throw FailureSignal(std::move(payload));
}

void fail_static(const char* message, platform::SourceLocation where) {
    FailurePayload payload{StaticText{message}};
    report_failure(payload, where);
    throw FailureSignal(std::move(payload));
}

void fail_with_value(OtherPayload value, platform::SourceLocation where) {
    FailurePayload payload{std::move(value)};
    report_failure(payload, where);
    throw FailureSignal(std::move(payload));
}

std::optional<FailurePayload> catch_failure(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (FailureSignal& signal) {
        return signal.take_payload();
    } catch (const std::exception& e) {
        // A C++ exception that was not raised as a failure signal: it has no
        // report yet, and its raising position is unknown.
        FailurePayload payload{std::string(e.what())};
        // The position recorded is this function's own, since the raising position is unknown.
        report_failure(payload, platform::SourceLocation::current());
        return payload;
    } catch (...) {
        FailurePayload payload{OtherPayload{std::any{}, "unknown exception"}};
        report_failure(payload, platform::SourceLocation::current());
        return payload;
    }
}

}  // namespace runner
