/*
 * Tests the time-limit parsing and classification: millisecond pairs turned into Durations, the
 * exact failure messages for malformed values, the order the variables are read in, the default
 * bounds, and how classify_time and is_time_failure treat boundaries. The environment is replaced
 * by an EnvLookup over a map, so no real variable is read, and failures are caught with their
 * report sent to a capture buffer.
 */
#include "cli/time_limits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is moved into the lambda, so the lookup stays valid after env_of returns; a missing
    // key gives nullopt, as an unset variable does.
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Runs `body`, which must raise a failure signal, and returns its message.
// The failure report goes into a capture buffer instead of the console.
std::string failure_message(const std::function<void()>& body) {
    const SharedCapture previous = set_capture(std::make_shared<CaptureBuffer>());
    std::optional<FailurePayload> payload = catch_failure(body);
    set_capture(previous);
    // A marker text that no expected message equals, so a missing failure shows up as a mismatch.
    if (!payload) return "<no failure signal>";
    return std::string(payload_text(*payload).value_or("<non-text payload>"));
}

Duration ms(std::uint64_t millis) { return Duration::from_millis(millis); }

TEST(ThresholdFromEnv, UnsetGivesNone) {
    EXPECT_FALSE(threshold_from_env("TEST_TIME_UNIT", env_of({})).has_value());
}

TEST(ThresholdFromEnv, ParsesMillisecondPairs) {
    struct Case {
        std::string value;
        Duration warn;
        Duration critical;
    };
    // 500 ms is 0 s and 500,000,000 ns; a leading + and leading zeros are accepted; the last row
    // is the largest 64-bit millisecond count, 18446744073709551615, which splits into
    // 18446744073709551 s and 615 ms.
    const std::vector<Case> cases = {
        {"500,2000", Duration{0, 500'000'000}, Duration{2, 0}},
        {"+100,+200", ms(100), ms(200)},
        {"0,0", Duration{}, Duration{}},
        {"7,7", ms(7), ms(7)},  // equal bounds are valid
        {"1999,3001", Duration{1, 999'000'000}, Duration{3, 1'000'000}},
        {"0018446744073709551615,18446744073709551615",
         Duration{18446744073709551ULL, 615'000'000}, Duration{18446744073709551ULL, 615'000'000}},
    };
    for (const Case& c : cases) {
        const std::optional<TimeBounds> bounds = threshold_from_env("TEST_TIME_UNIT", env_of({{"TEST_TIME_UNIT", c.value}}));
        ASSERT_TRUE(bounds.has_value()) << c.value;
        EXPECT_EQ(bounds->warn, c.warn) << c.value;
        EXPECT_EQ(bounds->critical, c.critical) << c.value;
    }
}

TEST(ThresholdFromEnv, MalformedValuesRaiseTheExactMessages) {
    const std::string two_numbers = "Duration variable TEST_TIME_DOCTEST expected to have 2 numbers separated by comma, but got ";
    const std::string number = "Duration value in variable TEST_TIME_DOCTEST is expected to be a number, but got ";
    const std::string order = "Test execution warn time should be less or equal to the critical time";
    // Spaces are kept in the echoed part and are not trimmed; 18446744073709551616 is one past the
    // 64-bit maximum and is rejected in either position.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"100", two_numbers + "100"},
        {"", two_numbers},
        {"100;200", two_numbers + "100;200"},
        {"100,2,3", number + "2,3"},
        {" 100,200", number + " 100"},
        {"100, 200", number + " 200"},
        {"100,200 ", number + "200 "},
        {",200", number},
        {"100,", number},
        {"-1,200", number + "-1"},
        {"+,200", number + "+"},
        {"++1,200", number + "++1"},
        {"1e3,2000", number + "1e3"},
        {"18446744073709551616,18446744073709551617", number + "18446744073709551616"},
        {"1,18446744073709551616", number + "18446744073709551616"},
        {"300,200", order},
        {"1,0", order},
        // The warning part is parsed before the critical part.
        {"x,y", number + "x"},
    };
    for (const auto& c : cases) {
        const std::string& value = c.first;
        // The parsed result is discarded; only the raised message matters.
        EXPECT_EQ(failure_message([&] { threshold_from_env("TEST_TIME_DOCTEST", env_of({{"TEST_TIME_DOCTEST", value}})); }),
                  c.second)
            << "value '" << value << "'";
    }
}

TEST(ThresholdFromEnv, FailureReportCarriesTheMessage) {
    // A buffer of its own lets the test inspect the whole report, which must contain "panicked at"
    // and the message followed by a newline.
    const SharedCapture buffer = std::make_shared<CaptureBuffer>();
    const SharedCapture previous = set_capture(buffer);
    (void)catch_failure([] { threshold_from_env("TEST_TIME_UNIT", env_of({{"TEST_TIME_UNIT", "9,1"}})); });
    set_capture(previous);
    EXPECT_NE(buffer->contents().find("panicked at"), std::string::npos);
    EXPECT_NE(buffer->contents().find("Test execution warn time should be less or equal to the critical time\n"),
              std::string::npos);
}

TEST(TimeLimitsFromEnv, DefaultsWhenNothingIsSet) {
    // An empty environment leaves the built-in pairs; fail_on_critical comes only from the
    // argument.
    const TimeLimits limits = time_limits_from_env(false, env_of({}));
    EXPECT_EQ(limits.unit.warn, ms(50));
    EXPECT_EQ(limits.unit.critical, ms(100));
    EXPECT_EQ(limits.integration.warn, ms(500));
    EXPECT_EQ(limits.integration.critical, ms(1000));
    EXPECT_EQ(limits.documentation.warn, ms(500));
    EXPECT_EQ(limits.documentation.critical, ms(1000));
    EXPECT_FALSE(limits.fail_on_critical);
    EXPECT_TRUE(time_limits_from_env(true, env_of({})).fail_on_critical);
}

TEST(TimeLimitsFromEnv, EachVariableOverridesOnlyItsKind) {
    // Unit is unset and keeps its defaults, while integration and doctest take their variables'
    // pairs.
    const TimeLimits limits = time_limits_from_env(
        true, env_of({{"TEST_TIME_INTEGRATION", "200,300"}, {"TEST_TIME_DOCTEST", "1,2"}}));
    EXPECT_EQ(limits.unit.warn, ms(50));
    EXPECT_EQ(limits.unit.critical, ms(100));
    EXPECT_EQ(limits.integration.warn, ms(200));
    EXPECT_EQ(limits.integration.critical, ms(300));
    EXPECT_EQ(limits.documentation.warn, ms(1));
    EXPECT_EQ(limits.documentation.critical, ms(2));
}

TEST(TimeLimitsFromEnv, ReadsUnitThenIntegrationThenDoctest) {
    std::vector<std::string> reads;
    // Every read returns "bad", which has no comma, so the first variable fails and no later one
    // is read.
    EnvLookup recording = [&reads](std::string_view name) -> std::optional<std::string> {
        reads.emplace_back(name);
        return "bad";  // every variable is malformed
    };
    EXPECT_EQ(failure_message([&] { time_limits_from_env(false, recording); }),
              "Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got bad");
    EXPECT_EQ(reads, std::vector<std::string>{"TEST_TIME_UNIT"});

    reads.clear();
    // Only doctest is set, to an inverted pair, so all three variables are read before the order
    // check fails.
    const EnvLookup third_bad = [&reads](std::string_view name) -> std::optional<std::string> {
        reads.emplace_back(name);
        if (name == "TEST_TIME_DOCTEST") return "5,4";
        return std::nullopt;
    };
    EXPECT_EQ(failure_message([&] { time_limits_from_env(false, third_bad); }),
              "Test execution warn time should be less or equal to the critical time");
    EXPECT_EQ(reads, (std::vector<std::string>{"TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST"}));
}

TEST(ThresholdFor, PicksTheKindsPairAndFixesUnknown) {
    TimeLimits limits;
    limits.unit = {ms(1), ms(2)};
    limits.integration = {ms(3), ms(4)};
    limits.documentation = {ms(5), ms(6)};
    EXPECT_EQ(threshold_for(limits, TestKind::Unit).critical, ms(2));
    EXPECT_EQ(threshold_for(limits, TestKind::Integration).critical, ms(4));
    EXPECT_EQ(threshold_for(limits, TestKind::Documentation).critical, ms(6));
    // Unknown's bounds ignore whatever the limits hold.
    EXPECT_EQ(threshold_for(limits, TestKind::Unknown).warn, (Duration{60, 0}));
    EXPECT_EQ(threshold_for(limits, TestKind::Unknown).critical, (Duration{120, 0}));
}

TEST(ClassifyTime, BoundariesCountAsReached) {
    const TimeLimits defaults;
    struct Case {
        TestKind kind;
        Duration time;
        TimeClass expected;
    };
    // 49,999,999 ns is still Normal and 50 ms is Warn, because reaching a bound counts; 1 s
    // against a 1000 ms critical bound shows seconds compared before nanoseconds.
    const std::vector<Case> cases = {
        {TestKind::Unit, Duration{0, 49'999'000}, TimeClass::Normal},
        {TestKind::Unit, Duration{0, 49'999'999}, TimeClass::Normal},
        {TestKind::Unit, ms(50), TimeClass::Warn},
        {TestKind::Unit, ms(60), TimeClass::Warn},
        {TestKind::Unit, Duration{0, 99'999'999}, TimeClass::Warn},
        {TestKind::Unit, ms(100), TimeClass::Critical},
        {TestKind::Unit, Duration{5, 0}, TimeClass::Critical},
        {TestKind::Integration, ms(499), TimeClass::Normal},
        {TestKind::Integration, ms(500), TimeClass::Warn},
        {TestKind::Integration, ms(1000), TimeClass::Critical},
        {TestKind::Documentation, ms(999), TimeClass::Warn},
        {TestKind::Unknown, Duration{59, 999'999'999}, TimeClass::Normal},
        {TestKind::Unknown, Duration{60, 0}, TimeClass::Warn},
        {TestKind::Unknown, Duration{119, 999'999'999}, TimeClass::Warn},
        {TestKind::Unknown, Duration{120, 0}, TimeClass::Critical},
        // Whole seconds compare before nanoseconds.
        {TestKind::Integration, Duration{1, 0}, TimeClass::Critical},
        {TestKind::Integration, Duration{0, 999'999'999}, TimeClass::Warn},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(classify_time(defaults, cases[i].kind, cases[i].time), cases[i].expected) << "case " << i;
    }
}

TEST(ClassifyTime, EnvironmentOverridesAndUnknownIgnoresThem) {
    const TimeLimits limits = time_limits_from_env(
        true, env_of({{"TEST_TIME_UNIT", "0,0"}, {"TEST_TIME_INTEGRATION", "200,300"}, {"TEST_TIME_DOCTEST", "1,1"}}));
    // 250 ms sits between the overridden 200 and 300 ms, so it is Warn.
    EXPECT_EQ(classify_time(limits, TestKind::Integration, ms(250)), TimeClass::Warn);
    EXPECT_EQ(classify_time(limits, TestKind::Integration, ms(199)), TimeClass::Normal);
    // A unit critical bound of 0 makes even a zero time Critical, while Unknown still uses 60 s
    // and 120 s.
    EXPECT_EQ(classify_time(limits, TestKind::Unit, Duration{}), TimeClass::Critical);
    EXPECT_EQ(classify_time(limits, TestKind::Unknown, Duration{59, 0}), TimeClass::Normal);
    EXPECT_EQ(classify_time(limits, TestKind::Unknown, Duration{60, 0}), TimeClass::Warn);
    EXPECT_EQ(classify_time(limits, TestKind::Unknown, Duration{120, 0}), TimeClass::Critical);
}

TEST(IsTimeFailure, OnlyWithFailOnCriticalAndFromTheCriticalTime) {
    TimeLimits report_only = time_limits_from_env(false, env_of({{"TEST_TIME_INTEGRATION", "200,300"}}));
    TimeLimits ensure = time_limits_from_env(true, env_of({{"TEST_TIME_INTEGRATION", "200,300"}}));
    // Without fail_on_critical even 1000 s is not a failure.
    EXPECT_FALSE(is_time_failure(report_only, TestKind::Integration, Duration{1000, 0}));
    EXPECT_TRUE(is_time_failure(ensure, TestKind::Integration, ms(300)));
    EXPECT_FALSE(is_time_failure(ensure, TestKind::Integration, ms(299)));
    EXPECT_FALSE(is_time_failure(ensure, TestKind::Integration, ms(250)));  // a warning is not a failure
    EXPECT_FALSE(is_time_failure(ensure, TestKind::Unknown, Duration{119, 0}));
    EXPECT_TRUE(is_time_failure(ensure, TestKind::Unknown, Duration{120, 0}));

    const TimeLimits zero = time_limits_from_env(true, env_of({{"TEST_TIME_UNIT", "0,0"}}));
    // A zero critical bound fails a zero time for unit tests only; integration keeps its 1000 ms
    // default.
    EXPECT_TRUE(is_time_failure(zero, TestKind::Unit, Duration{}));
    EXPECT_FALSE(is_time_failure(zero, TestKind::Integration, Duration{}));
}

}  // namespace
}  // namespace runner
