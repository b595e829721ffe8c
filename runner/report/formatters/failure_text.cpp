#include "report/formatters/failure_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cli/joined.hpp"

namespace runner {

namespace {

// Where the last panic report in `output` starts ("thread '" at the start of
// a line, followed on that line by ") panicked"), or npos.
std::size_t last_panic_report(std::string_view output) {
    std::size_t found = std::string_view::npos;
    for (std::size_t at = output.find("thread '"); at != std::string_view::npos;
         at = output.find("thread '", at + 1)) {
        if (at != 0 && output[at - 1] != '\n') continue;
        const std::size_t line_end = output.find('\n', at);
        const std::string_view line = output.substr(at, line_end == std::string_view::npos ? output.size() - at
                                                                                            : line_end - at);
        if (line.find(") panicked") != std::string_view::npos) found = at;
    }
    return found;
}

std::string_view without_trailing_line_ends(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The hint a panic report ends with the first time in a process, for a
// person at the console; the report files leave it out.
constexpr std::string_view kBacktraceHint = "\nnote: run with `TEST_BACKTRACE=1`";

std::string_view without_backtrace_hint(std::string_view report) {
    const std::size_t hint = report.rfind(kBacktraceHint);
    if (hint == std::string_view::npos) return report;
    if (report.find('\n', hint + 1) != std::string_view::npos) return report;  // not the last line
    return report.substr(0, hint);
}

std::string_view first_line(std::string_view text) {
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

std::string_view failure_type(const TestOutcome& outcome) {
    if (outcome.kind == TestOutcome::Kind::TimeLimitFailed) return "timeout";
    switch (outcome.cause) {
        case FailureCause::Timeout: return "timeout";
        case FailureCause::Crash: return "crash";
        case FailureCause::Check: break;
    }
    return "failure";
}

std::string failure_text(const TestOutcome& outcome, std::string_view output) {
    std::string text;
    if (outcome.kind == TestOutcome::Kind::FailedMessage) text = without_trailing_line_ends(outcome.message);
    const std::size_t panic = last_panic_report(output);
    const std::string_view report = without_trailing_line_ends(
        panic == std::string_view::npos ? (text.empty() ? output : std::string_view())
                                        : without_backtrace_hint(without_trailing_line_ends(output.substr(panic))));
    if (!report.empty()) {
        if (!text.empty()) text += '\n';
        text += report;
    }
    return text;
}

std::string failure_headline(const TestOutcome& outcome, std::string_view output) {
    if (outcome.kind == TestOutcome::Kind::FailedMessage) {
        const std::string_view line = first_line(outcome.message);
        if (!line.empty()) return std::string(line);
    }
    const std::size_t panic = last_panic_report(output);
    if (panic != std::string_view::npos) {
        const std::size_t header_end = output.find('\n', panic);
        if (header_end != std::string_view::npos) {
            const std::string_view line = first_line(output.substr(header_end + 1));
            if (!line.empty()) return std::string(line);
        }
    }
    const std::string_view type = failure_type(outcome);
    if (type == "timeout") return "timed out";
    if (type == "crash") return "crashed";
    return "test failed";
}

std::vector<TimedTest> slowest_tests(const std::vector<TimedTest>& tests, std::size_t count) {
    // The C library's sort, on pointers: no sort of our own is compiled for
    // this cold list. Slower first, then names in byte order; two tests
    // that compare equal are equal in all that is shown.
    std::vector<const TimedTest*> order;
    order.reserve(tests.size());
    for (const TimedTest& test : tests) order.push_back(&test);
    if (order.size() > 1) {  // never the null array of an empty vector
        std::qsort(order.data(), order.size(), sizeof(const TimedTest*), [](const void* left, const void* right) {
            const TimedTest& a = **static_cast<const TimedTest* const*>(left);
            const TimedTest& b = **static_cast<const TimedTest* const*>(right);
            if (a.time != b.time) return a.time > b.time ? -1 : 1;
            return a.name.compare(b.name);
        });
    }
    std::vector<TimedTest> slowest;
    slowest.reserve(std::min(count, order.size()));
    for (std::size_t i = 0; i < order.size() && i < count; ++i) slowest.push_back(*order[i]);
    return slowest;
}

void append_seconds_text(std::string& out, Duration time) {
    // Rounded to hundredths from whole nanoseconds, so no binary fraction
    // decides a tie.
    const std::uint64_t hundredths = time.secs * 100 + (time.nanos + 5'000'000) / 10'000'000;
    const std::uint64_t rest = hundredths % 100;
    append_joined(out, {DecimalDigits(hundredths / 100), rest < 10 ? ".0" : ".", DecimalDigits(rest), "s"});
}

std::string seconds_text(Duration time) {
    std::string text;
    append_seconds_text(text, time);
    return text;
}

}  // namespace runner
