/*
 * Works out which time limit a test runs under, and builds the failure outcome for a test that
 * reached it, with the limit shown to two decimals (1.5 s gives "timed out after 1.50s").
 */
#include "run/timeout.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace runner {

namespace {

Duration duration_from_seconds(double seconds) {
    const double nanos = std::round(seconds * 1e9);
    // NaN, zero and negative products all land here as the zero duration.
    if (!(nanos > 0)) return Duration{0, 0};
    // Counts a uint64_t cannot hold are clamped rather than cast.
    if (nanos >= 1.8e19) return Duration{UINT64_MAX / 1'000'000'000, 0};
    return Duration::from_nanos(static_cast<std::uint64_t>(nanos));
}

}  // namespace

std::optional<Duration> effective_timeout(const RunOptions& options, const TestDescriptor& descriptor) {
    // A zero or negative own limit counts as none, so the run's limit applies.
    if (descriptor.timeout_seconds && *descriptor.timeout_seconds > 0) {
        return duration_from_seconds(*descriptor.timeout_seconds);
    }
    return options.timeout;
}

std::string timed_out_text(Duration limit) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %.2fs", limit.as_secs_f64());
    return text;
}

TestOutcome timed_out_outcome(Duration limit) {
    TestOutcome outcome = TestOutcome::failed_message(timed_out_text(limit));
    outcome.cause = FailureCause::Timeout;
    return outcome;
}

}  // namespace runner
