// Time limits: per-kind warning and critical thresholds for test times.
#pragma once

#include <optional>
#include <string_view>

#include "cli/env.hpp"
#include "model/duration.hpp"
#include "model/model.hpp"
#include "runner/model.hpp"

namespace runner {

struct TimeBounds {
    Duration warn;
    Duration critical;
};

struct TimeLimits {
    TimeBounds unit{Duration::from_millis(50), Duration::from_millis(100)};
    TimeBounds integration{Duration::from_millis(500), Duration::from_millis(1000)};
    TimeBounds documentation{Duration::from_millis(500), Duration::from_millis(1000)};
    bool fail_on_critical = false;
};

enum class TimeClass { Normal, Warn, Critical };

// Reads TEST_TIME_UNIT, TEST_TIME_INTEGRATION, TEST_TIME_DOCTEST in that order;
// an unset variable leaves that kind's default pair.
TimeLimits time_limits_from_env(bool fail_on_critical);
TimeLimits time_limits_from_env(bool fail_on_critical, const EnvLookup& env);
// None when unset; the parsed pair "WARN_MS,CRITICAL_MS"; or a failure signal
// for a malformed value.
std::optional<TimeBounds> threshold_from_env(std::string_view variable);
std::optional<TimeBounds> threshold_from_env(std::string_view variable, const EnvLookup& env);
// Kind Unknown has fixed bounds: warn 60 s, critical 120 s.
TimeBounds threshold_for(const TimeLimits& limits, TestKind kind);
TimeClass classify_time(const TimeLimits& limits, TestKind kind, Duration exec_time);
bool is_time_failure(const TimeLimits& limits, TestKind kind, Duration exec_time);

}  // namespace runner
