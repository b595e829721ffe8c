/*
 * Runs a single test on the calling thread and turns how it ended into an outcome and one
 * FinishedTest record. run_test_locally sets up capture and timing, calls the function through
 * call_test_function inside catch_test_failure, then hands the payload to skip_reason or
 * classify_outcome. classify_outcome judges the panic expectation through judge_expectation first,
 * and only then the time limits. quoted_text, built on is_printable and hex, renders texts inside
 * the mismatch messages. The capture slot is set only around the call and is cleared before the
 * buffer is closed and read.
 */
#include "run/in_process.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

#include "model/model.hpp"
#include "platform/crash_report.hpp"
#include "platform/utf8.hpp"
#include "run/bench_run.hpp"
#include "run/capture.hpp"
#include "run/skip.hpp"
#include "run/stream_reset.hpp"
#include "run/thread_start.hpp"

namespace runner {

namespace {

// Characters that a quoted text spells out as \u{...}: controls, format
// characters, separators other than the plain space, private-use characters
// and non-characters.
bool is_printable(char32_t cp) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Sorted ascending and non-overlapping, which the early exit in the loop below depends on; a
    // new range must be inserted in order.
    static constexpr Range kHidden[] = {
        {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
        {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},
        {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
        {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
        {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF},
        {0xF0000, 0x10FFFF},
    };
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
    // Example: 0x41 is past the first range and below the second range's start, so it is
    // printable; 0xAD falls inside its own one-value range, so it is not.
    for (const Range& r : kHidden) {
        if (cp < r.first) return true;  // ranges are in ascending order
        if (cp <= r.last) return false;
    }
    // Past the last range; only values above its end reach this line.
    return true;
}

std::string hex(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return digits;
}

std::string where_text(const TestDescriptor& descriptor) {
    if (descriptor.source_path.empty()) return {};
    return " at " + std::string(descriptor.source_path) + ":" + std::to_string(descriptor.start_line) + ":" +
           std::to_string(descriptor.start_col);
}

// Falls back to a fixed label so the message never shows empty backticks.
std::string type_text(const OtherPayload& payload) {
    if (!payload.type_name.empty()) return payload.type_name;
    return "<unknown type>";
}

// A present payload means the test failed. NotExpected and Expected look only at its presence;
// only ExpectedWithText looks at its content.
TestOutcome judge_expectation(const TestDescriptor& descriptor, const std::optional<FailurePayload>& payload) {
    const PanicExpectation& expectation = descriptor.panic_expectation;
    switch (expectation.kind) {
        case PanicExpectation::Kind::NotExpected:
            return payload ? TestOutcome::failed() : TestOutcome::ok();
        case PanicExpectation::Kind::Expected:
            if (payload) return TestOutcome::ok();
            return TestOutcome::failed_message("test did not panic as expected" + where_text(descriptor));
        case PanicExpectation::Kind::ExpectedWithText: {
            if (!payload) {
                return TestOutcome::failed_message("test did not panic as expected" + where_text(descriptor));
            }
            // The substring test is case-sensitive, and an empty expected text matches any text.
            if (std::optional<std::string_view> text = payload_text(*payload)) {
                if (text->find(expectation.text) != std::string_view::npos) return TestOutcome::ok();
                return TestOutcome::failed_message("panic did not contain expected string\n      panic message: " +
                                                   quoted_text(*text) +
                                                   "\n expected substring: " + quoted_text(expectation.text));
            }
            // A payload that payload_text gives no text for is read as an OtherPayload here, so
            // that its type name can be shown.
            const auto& other = std::get<OtherPayload>(*payload);
            return TestOutcome::failed_message("expected panic with string value,\n found non-string value: `" +
                                               type_text(other) + "`\n     expected substring: " +
                                               quoted_text(expectation.text));
        }
    }
    // Reached only for a kind value outside the enumerators; it counts as a plain failure.
    return TestOutcome::failed();
}

// Calls the test function; a returned failure message comes back as text.
std::optional<std::string> call_test_function(const TestFunction& function) {
    TestResult result = TestResult::success();
    if (const auto* plain = std::get_if<PlainTest>(&function)) {
        // A null pointer or an empty function is raised as a failure through fail_static rather
        // than called.
        if (plain->fn == nullptr) fail_static("the test has no function to run");
        result = plain->fn();
    } else if (const auto* owned = std::get_if<OwnedTest>(&function)) {
        if (!owned->fn) fail_static("the test has no function to run");
        result = owned->fn();
    } else if (is_bench_kind(function)) {
        // Benchmarks reach a test run only after conversion; run one that
        // was not converted the same way.
        result = run_bench_once(bench_as_test(function));
    } else {
        // Any other alternative is handed to run_bench_once as it stands.
        result = run_bench_once(function);
    }
    // Success maps to nullopt; only a failure's message comes back.
    if (result.is_success()) return std::nullopt;
    return result.message();
}

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The loop advances by step.length whether or not the step was valid, and an invalid step
        // is shown as U+FFFD.
        const platform::utf8::Step step = platform::utf8::decode_step(text, pos);
        const std::size_t length = step.length;
        const char32_t cp = step.valid ? step.code_point : U'\uFFFD';
        switch (cp) {
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (is_printable(cp)) {
                    platform::utf8::append(out, cp);
                } else {
                    out += "\\u{" + hex(static_cast<std::uint32_t>(cp)) + "}";
                }
        }
        pos += length;
    }
    out += '"';
    return out;
}

TestOutcome classify_outcome(const TestDescriptor& descriptor, const std::optional<FailurePayload>& payload,
                             const std::optional<TimeLimits>& time_limits,
                             const std::optional<Duration>& exec_time) {
    TestOutcome outcome = judge_expectation(descriptor, payload);
    // Only an Ok outcome can become TimeLimitFailed, and that includes an expected failure judged
    // Ok; every failed outcome stays as judged.
    if (outcome.kind == TestOutcome::Kind::Ok && time_limits && exec_time &&
        is_time_failure(*time_limits, descriptor.kind, *exec_time)) {
        return TestOutcome::time_limit_failed();
    }
    return outcome;
}

void run_test_locally(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                      const TestFunction& function, const CompletionSender& sender,
                      const std::optional<TimeLimits>& time_limits, std::shared_ptr<CaptureBuffer> buffer) {
    // Copies so that the rvalue overload can move the copy into the record; the caller's
    // descriptor is left untouched.
    TestDescriptor copy = descriptor;
    run_test_locally(test_id, std::move(copy), capture, timed, function, sender, time_limits, std::move(buffer));
}

void run_test_locally(TestNumber test_id, TestDescriptor&& descriptor, bool capture, bool timed,
                      const TestFunction& function, const CompletionSender& sender,
                      const std::optional<TimeLimits>& time_limits, std::shared_ptr<CaptureBuffer> buffer) {
    using Clock = std::chrono::steady_clock;

    // A buffer always exists, even without capture, so the record's output is always read from it;
    // with capture off nothing is written to it and the output comes out empty.
    if (!buffer) buffer = std::make_shared<CaptureBuffer>();
    reset_test_streams();
    if (capture) set_capture(buffer);
    // A default time point when untimed; it is read only when timed.
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};

    std::optional<std::string> returned_failure;
    // A crash on this thread names this test (platform/crash_report.hpp).
    platform::set_thread_crash_name(descriptor.name.text());
    // The lambda calls the test and also prints the "Error:" line for a returned failure inside
    // the boundary, so that line reaches the captured output.
    std::optional<FailurePayload> payload = catch_test_failure([&] {
        returned_failure = call_test_function(function);
        if (returned_failure) print_err("Error: " + *returned_failure + "\n");
    });
    // Cleared right after the call so that a later crash on this thread is not reported under this
    // test's name.
    platform::set_thread_crash_name({});
    // A raised failure takes precedence; a returned message becomes the payload only when nothing
    // was raised.
    if (!payload && returned_failure) payload = FailurePayload{std::move(*returned_failure)};

    std::optional<Duration> exec_time;
    // Measured before capture is cleared; it covers the call and its failure handling.
    if (timed) exec_time = Duration::from_chrono(Clock::now() - start);
    // Cleared before the buffer is closed, leaving the slot empty for whatever this thread runs
    // next.
    set_capture(nullptr);

    // A skip is no failure: the test is reported as ignored, with its reason
    // where a declared ignore shows its own.
    std::optional<std::string> skipped = payload ? skip_reason(*payload) : std::nullopt;
    TestOutcome outcome =
        skipped ? TestOutcome::ignored() : classify_outcome(descriptor, payload, time_limits, exec_time);
    payload.reset();

    // From here on, helpers the test left running print to the console.
    buffer->close();
    std::string output = buffer->contents();
    // Drops only this function's handle; a caller that passed the buffer in keeps its own.
    buffer.reset();
    FinishedTest finished{test_id, std::move(descriptor), std::move(outcome), exec_time, std::move(output), {}};
    try {
        if (skipped) finished.descriptor.ignore_message = std::move(*skipped);
        // A closed receiving end means the run has stopped; the record is
        // dropped. (A failed send leaves the record as it was.)
        (void)sender.send(std::move(finished));
    } catch (...) {
        // Hands the descriptor back to the caller's rvalue before rethrowing, so a failed send
        // leaves it as it was.
        descriptor = std::move(finished.descriptor);
        throw;
    }
}

}  // namespace runner
