#include "report/formatters/junit_file.hpp"

#include <cstdint>
#include <cstdio>

#include "cli/joined.hpp"
#include "report/formatters/failure_text.hpp"
#include "report/formatters/junit.hpp"

namespace runner {

namespace {

// Character data: the attribute escapes (which keep line ends as
// references) and ">" too, so that "]]>" cannot appear.
std::string xml_text(std::string_view text) {
    const std::string escaped = xml_attribute_escape(text);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string seconds(const std::optional<Duration>& time) { return xml_number(time.value_or(Duration{}).as_secs_f64()); }

std::string system_out(std::string_view output) {
    if (output.empty()) return {};
    return joined({"<system-out>", to_cdata(output), "</system-out>"});
}

// A failed attempt before the last: <flakyFailure> or <rerunFailure>.
std::string earlier_attempt(std::string_view element, const TestAttempt& attempt) {
    return joined({"<", element, " message=\"",
                   xml_attribute_escape(failure_headline(attempt.outcome, attempt.stdout_bytes)), "\" type=\"",
                   failure_type(attempt.outcome), "\"><stackTrace>",
                   xml_text(failure_text(attempt.outcome, attempt.stdout_bytes)), "</stackTrace>",
                   system_out(attempt.stdout_bytes), "</", element, ">"});
}

std::string test_case(const FinishedTest& finished, bool show_output) {
    const auto [class_name, test_name] = junit_class_and_name(finished.descriptor);
    const bool bench = finished.outcome.kind == TestOutcome::Kind::Bench;
    std::string start = joined(
        {"<testcase classname=\"", xml_attribute_escape(bench ? joined({"benchmark::", class_name}) : class_name),
         "\" name=\"", xml_attribute_escape(test_name), "\" time=\"", seconds(finished.exec_time), "\""});
    if (!finished.descriptor.source_path.empty()) {
        append_joined(start, {" file=\"", xml_attribute_escape(finished.descriptor.source_path), "\" line=\"",
                              DecimalDigits(finished.descriptor.start_line), "\""});
    }
    std::string inner;
    const TestOutcome& outcome = finished.outcome;
    if (outcome.kind == TestOutcome::Kind::Ignored) {
        const std::optional<std::string>& reason = finished.descriptor.ignore_message;
        inner = reason ? joined({"<skipped message=\"", xml_attribute_escape(*reason), "\"/>"}) : "<skipped/>";
    } else if (outcome.is_failure()) {
        inner = joined({"<failure message=\"", xml_attribute_escape(failure_headline(outcome, finished.stdout_bytes)),
                        "\" type=\"", failure_type(outcome), "\">",
                        xml_text(failure_text(outcome, finished.stdout_bytes)), "</failure>"});
        for (const TestAttempt& attempt : finished.failed_attempts) inner += earlier_attempt("rerunFailure", attempt);
        inner += system_out(finished.stdout_bytes);
    } else {
        for (const TestAttempt& attempt : finished.failed_attempts) inner += earlier_attempt("flakyFailure", attempt);
        if (show_output && !bench) inner += system_out(finished.stdout_bytes);
    }
    if (inner.empty()) {
        start += "/>";
    } else {
        append_joined(start, {">", inner, "</testcase>"});
    }
    return start;
}

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point when) {
    const std::int64_t total = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    std::int64_t days = total / 86400;
    std::int64_t second_of_day = total % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[160];  // room for any 64-bit fields, so the compiler can prove no truncation
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
                  static_cast<long long>(second_of_day % 60));
    return text;
}

JunitFileReport::JunitFileReport(std::unique_ptr<ReportSink> sink, std::string timestamp, std::string host)
    : sink_(std::move(sink)), timestamp_(std::move(timestamp)), host_(std::move(host)) {}

IoStatus JunitFileReport::on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                         const std::optional<Duration>& exec_time, std::string_view output,
                                         const ConsoleState& state) {
    return on_test_finished(finished_test(descriptor, outcome, exec_time, output), state);
}

IoStatus JunitFileReport::on_test_finished(const FinishedTest& finished, const ConsoleState& state) {
    cases_.push_back(test_case(finished, state.show_output));
    return IoStatus::ok();
}

IoResult<bool> JunitFileReport::on_run_end(const ConsoleState& state) {
    std::string document = joined(
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n<testsuite name=\"test\" package=\"test\" id=\"0\""
         " tests=\"",
         DecimalDigits(cases_.size()), "\" failures=\"", DecimalDigits(state.failed), "\" errors=\"0\" skipped=\"",
         DecimalDigits(state.ignored), "\" time=\"", seconds(state.exec_time), "\" timestamp=\"",
         xml_attribute_escape(timestamp_), "\" hostname=\"", xml_attribute_escape(host_), "\">\n<properties/>\n"});
    for (const std::string& test : cases_) append_joined(document, {test, "\n"});
    document += "<system-out/>\n<system-err/>\n</testsuite>\n</testsuites>\n";
    cases_.clear();
    RUNNER_TRY(sink_->write_all(document));
    return state.failed == 0;
}

}  // namespace runner
