/*
 * Turns the TEST_TIME_* environment variables into per-kind warn and critical bounds and
 * classifies a test's run time against them. Each variable holds "WARN_MS,CRITICAL_MS"; a
 * malformed value or warn above critical raises a failure signal instead of returning, so callers
 * get a valid pair or nothing. classify_time and is_time_failure both go through threshold_for,
 * which gives Unknown kind fixed bounds that no variable changes.
 */
#include "cli/time_limits.hpp"

#include <string>

#include "cli/joined.hpp"
#include "cli/number.hpp"
#include "model/model.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {

// Bounds for tests of unknown kind; the environment does not change them.
constexpr TimeBounds kUnknownKindBounds{Duration{60, 0}, Duration{120, 0}};

std::uint64_t parse_millis(std::string_view variable, std::string_view part) {
    DecimalNumber number = parse_decimal(part);
    if (!number.ok()) {
        // The message ends with the part exactly as given, so an empty part leaves nothing after
        // "got ".
        fail(joined({"Duration value in variable ", variable, " is expected to be a number, but got ", part}));
    }
    return number.value;
}

}  // namespace

std::optional<TimeBounds> threshold_from_env(std::string_view variable, const EnvLookup& env) {
    std::optional<std::string> value = env(variable);
    if (!value) return std::nullopt;

    const std::size_t comma = value->find(',');
    // A value without a comma, the empty value included, fails before any number is parsed.
    if (comma == std::string::npos) {
        fail(joined(
            {"Duration variable ", variable, " expected to have 2 numbers separated by comma, but got ", *value}));
    }
    // Everything after the first comma, further commas included, is the
    // critical part, so "100,2,3" is reported as the bad number "2,3".
    const std::string_view text(*value);
    // The warn part is parsed first, so when both parts are bad the warn part is the one reported.
    const std::uint64_t warn = parse_millis(variable, text.substr(0, comma));
    const std::uint64_t critical = parse_millis(variable, text.substr(comma + 1));
    // Equal bounds pass; "7,7" is accepted.
    if (warn > critical) {
        fail_static("Test execution warn time should be less or equal to the critical time");
    }
    // Milliseconds become Durations here: 1999 gives 1 s and 999,000,000 ns.
    return TimeBounds{Duration::from_millis(warn), Duration::from_millis(critical)};
}

std::optional<TimeBounds> threshold_from_env(std::string_view variable) {
    return threshold_from_env(variable, process_env());
}

TimeLimits time_limits_from_env(bool fail_on_critical, const EnvLookup& env) {
    TimeLimits limits;
    limits.fail_on_critical = fail_on_critical;
    // Unit is read before integration and doctest, and the first malformed variable fails before
    // the later ones are looked up.
    if (auto unit = threshold_from_env("TEST_TIME_UNIT", env)) limits.unit = *unit;
    if (auto integration = threshold_from_env("TEST_TIME_INTEGRATION", env)) limits.integration = *integration;
    if (auto doc = threshold_from_env("TEST_TIME_DOCTEST", env)) limits.documentation = *doc;
    return limits;
}

TimeLimits time_limits_from_env(bool fail_on_critical) {
    return time_limits_from_env(fail_on_critical, process_env());
}

TimeBounds threshold_for(const TimeLimits& limits, TestKind kind) {
    switch (kind) {
        case TestKind::Unit:
            return limits.unit;
        case TestKind::Integration:
            return limits.integration;
        case TestKind::Documentation:
            return limits.documentation;
        case TestKind::Unknown:
            break;
    }
    // Unknown, or any value outside the listed cases, falls through to the fixed 60 s warn and 120
    // s critical bounds.
    return kUnknownKindBounds;
}

TimeClass classify_time(const TimeLimits& limits, TestKind kind, Duration exec_time) {
    const TimeBounds bounds = threshold_for(limits, kind);
    // Critical is checked first and both comparisons include the bound: with the unit defaults,
    // exactly 100 ms is Critical and exactly 50 ms is Warn.
    if (exec_time >= bounds.critical) return TimeClass::Critical;
    if (exec_time >= bounds.warn) return TimeClass::Warn;
    return TimeClass::Normal;
}

bool is_time_failure(const TimeLimits& limits, TestKind kind, Duration exec_time) {
    // Without fail_on_critical no time ever fails; with it, only reaching the critical bound
    // fails, never the warn bound alone.
    return limits.fail_on_critical && exec_time >= threshold_for(limits, kind).critical;
}

}  // namespace runner
