/*
 * Builds the report file's JUnit document in two stages. When each test finishes, test_case turns
 * it into one complete <testcase> string, which is kept in cases_. on_run_end then wraps those
 * strings in a header carrying the totals, the timestamp and the hostname, and hands the whole
 * document to the sink in a single write. Escaping, CDATA splitting and number text all go through
 * junit.hpp's append_xml, append_cdata and append_xml_number.
 */
#include "report/formatters/junit_file.hpp"

#include <cstdint>
#include <cstdio>

#include "cli/joined.hpp"
#include "report/formatters/failure_text.hpp"
#include "report/formatters/junit.hpp"

namespace runner {

namespace {

// A test that carries no time is written as a zero duration.
void append_seconds(std::string& out, const std::optional<Duration>& time) {
    append_xml_number(out, time.value_or(Duration{}).as_secs_f64());
}

// Empty output writes no element at all, which lets test_case collapse a test with nothing inside
// it to "/>".
void append_system_out(std::string& out, std::string_view output) {
    if (output.empty()) return;
    out += "<system-out>";
    append_cdata(out, output);
    out += "</system-out>";
}

// ` message="{headline}" type="{type}">{text}`: the inside of a failure
// element or of an earlier attempt's, up to its stack trace.
void append_failure(std::string& out, const TestOutcome& outcome, std::string_view output) {
    out += " message=\"";
    append_xml(out, failure_headline(outcome, output), XmlEscape::Attribute);
    append_joined(out, {"\" type=\"", failure_type(outcome), "\">"});
}

// A failed attempt before the last: <flakyFailure> or <rerunFailure>.
void append_earlier_attempt(std::string& out, std::string_view element, const TestAttempt& attempt) {
    append_joined(out, {"<", element});
    append_failure(out, attempt.outcome, attempt.stdout_bytes);
    out += "<stackTrace>";
    append_xml(out, failure_text(attempt.outcome, attempt.stdout_bytes), XmlEscape::Text);
    out += "</stackTrace>";
    append_system_out(out, attempt.stdout_bytes);
    append_joined(out, {"</", element, ">"});
}

// Every piece of text is escaped so that line feeds become "&#xA;", so the returned element never
// contains a raw line feed and takes exactly one line of the document.
std::string test_case(const FinishedTest& finished, bool show_output) {
    const auto [class_name, test_name] = junit_class_and_name_view(finished.descriptor);
    const bool bench = finished.outcome.kind == TestOutcome::Kind::Bench;
    std::string text = "<testcase classname=\"";
    if (bench) text += "benchmark::";
    append_xml(text, class_name, XmlEscape::Attribute);
    text += "\" name=\"";
    append_xml(text, test_name, XmlEscape::Attribute);
    text += "\" time=\"";
    append_seconds(text, finished.exec_time);
    text += '"';
    // The file and line attributes are written only when the descriptor has a source path.
    if (!finished.descriptor.source_path.empty()) {
        text += " file=\"";
        append_xml(text, finished.descriptor.source_path, XmlEscape::Attribute);
        append_joined(text, {"\" line=\"", DecimalDigits(finished.descriptor.start_line), "\""});
    }
    // The inside, after the start's ">"; "/>" instead when it is empty.
    const std::size_t inner_start = text.size() + 1;
    // inner_start was taken as the size just after this ">", so any child element appended below
    // makes the text longer than inner_start.
    text += '>';
    const TestOutcome& outcome = finished.outcome;
    // An ignored test always gets a <skipped> child, so its element is never collapsed to "/>".
    if (outcome.kind == TestOutcome::Kind::Ignored) {
        const std::optional<std::string>& reason = finished.descriptor.ignore_message;
        if (reason) {
            text += "<skipped message=\"";
            append_xml(text, *reason, XmlEscape::Attribute);
            text += "\"/>";
        } else {
            text += "<skipped/>";
        }
    } else if (outcome.is_failure()) {
        text += "<failure";
        append_failure(text, outcome, finished.stdout_bytes);
        append_xml(text, failure_text(outcome, finished.stdout_bytes), XmlEscape::Text);
        text += "</failure>";
        // On a final failure, each earlier failed attempt follows the failure element as a
        // rerunFailure.
        for (const TestAttempt& attempt : finished.failed_attempts) {
            append_earlier_attempt(text, "rerunFailure", attempt);
        }
        append_system_out(text, finished.stdout_bytes);
    } else {
        for (const TestAttempt& attempt : finished.failed_attempts) {
            append_earlier_attempt(text, "flakyFailure", attempt);
        }
        // A passing test's output is written only with show_output, and never for a benchmark.
        if (show_output && !bench) append_system_out(text, finished.stdout_bytes);
    }
    // When nothing was appended, the trailing ">" becomes "/>". For example, a passing test with
    // show_output off ends in `line="12">`, its size equals inner_start, and it becomes
    // `line="12"/>`.
    if (text.size() == inner_start) {
        text.back() = '/';
        text += '>';
    } else {
        text += "</testcase>";
    }
    return text;
}

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point when) {
    const std::int64_t total = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    std::int64_t days = total / 86400;
    // The remainder is shifted into 0..86399, rounding days down. For example, total = -1 gives
    // days -1 and second_of_day 86399, which is 1969-12-31T23:59:59.
    std::int64_t second_of_day = total % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // Subtracting 146096 before dividing rounds the 400-year era down for negative z. Worked
    // through for days = 0: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month
    // 1, and year 369 + 1600 + 1 = 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February (mp 10 and 11) belong to the following
    // civil year, which the next line adds.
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

IoStatus JunitFileReport::on_test_finished(const FinishedTest& finished, const ConsoleState& state) {
    // The element is built right away, so only its text is kept and not the FinishedTest.
    cases_.push_back(test_case(finished, state.show_output));
    return IoStatus::ok();
}

IoResult<bool> JunitFileReport::on_run_end(const ConsoleState& state) {
    // tests counts the stored elements, while failures and skipped come from the console state.
    std::string document = joined(
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n<testsuite name=\"test\" package=\"test\" id=\"0\""
         " tests=\"",
         DecimalDigits(cases_.size()), "\" failures=\"", DecimalDigits(state.failed), "\" errors=\"0\" skipped=\"",
         DecimalDigits(state.ignored), "\" time=\""});
    append_seconds(document, state.exec_time);
    document += "\" timestamp=\"";
    append_xml(document, timestamp_, XmlEscape::Attribute);
    document += "\" hostname=\"";
    append_xml(document, host_, XmlEscape::Attribute);
    document += "\">\n<properties/>\n";
    for (const std::string& test : cases_) append_joined(document, {test, "\n"});
    document += "<system-out/>\n<system-err/>\n</testsuite>\n</testsuites>\n";
    // The stored cases are dropped before the write, so a second call would write an empty suite.
    cases_.clear();
    RUNNER_TRY(sink_->write_all(document));
    // A failed write returns its error through RUNNER_TRY; otherwise the result is true exactly
    // when no test failed.
    return state.failed == 0;
}

}  // namespace runner
