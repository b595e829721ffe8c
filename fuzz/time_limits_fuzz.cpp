// Fuzzes the threshold parser with arbitrary variable values. A failure
// signal is an expected outcome for a malformed value, but it must carry one
// of the three messages, and an accepted value must agree with a plain
// re-reading of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/time_limits.hpp"
#include "model/model.hpp"
#include "run/capture.hpp"
#include "runner/failure.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Milliseconds of a well-formed part: optional "+", digits, within 64 bits
// (judged by comparing the digit text with the largest value's text).
std::optional<std::uint64_t> plain_number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    constexpr std::string_view kLargest = "18446744073709551615";
    if (part.size() > kLargest.size() || (part.size() == kLargest.size() && part > kLargest)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const runner::EnvLookup env = [&value](std::string_view name) -> std::optional<std::string> {
        if (name == "TEST_TIME_INTEGRATION") return value;
        return std::nullopt;
    };

    const std::size_t comma = value.find(',');
    std::optional<std::uint64_t> warn;
    std::optional<std::uint64_t> critical;
    if (comma != std::string::npos) {
        warn = plain_number(std::string_view(value).substr(0, comma));
        critical = plain_number(std::string_view(value).substr(comma + 1));
    }
    const bool should_accept = warn && critical && *warn <= *critical;

    const runner::SharedCapture previous = runner::set_capture(std::make_shared<runner::CaptureBuffer>());
    try {
        const std::optional<runner::TimeBounds> bounds = runner::threshold_from_env("TEST_TIME_INTEGRATION", env);
        check(should_accept);
        check(bounds.has_value());
        check(bounds->warn == runner::Duration::from_millis(*warn));
        check(bounds->critical == runner::Duration::from_millis(*critical));
        // The whole limits record agrees, and only the integration pair moved.
        const runner::TimeLimits limits = runner::time_limits_from_env(true, env);
        check(limits.integration.critical == bounds->critical);
        check(limits.unit.critical == runner::Duration::from_millis(100));
    } catch (const runner::FailureSignal& signal) {
        check(!should_accept);
        const std::optional<std::string_view> text = runner::payload_text(signal.payload());
        check(text.has_value());
        if (comma == std::string::npos) {
            check(*text == "Duration variable TEST_TIME_INTEGRATION expected to have 2 numbers separated by comma, but got " + value);
        } else if (!warn || !critical) {
            const std::string_view bad =
                !warn ? std::string_view(value).substr(0, comma) : std::string_view(value).substr(comma + 1);
            check(*text == "Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got " +
                               std::string(bad));
        } else {
            check(*text == "Test execution warn time should be less or equal to the critical time");
        }
    }
    runner::set_capture(previous);
    return 0;
}
