/*
 * Tests default_thread_count with fake environment lookups and counting probes. They check that
 * TEST_THREADS wins without consulting the probe, that the fallback order is the probe and then 1,
 * that malformed values produce the exact failure text, and that the environment is read again on
 * each call.
 */
#include "cli/concurrency.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/options.hpp"
#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {
namespace {

// Only TEST_THREADS answers; every other name reads as unset.
EnvLookup threads_env(std::optional<std::string> value) {
    return [value](std::string_view name) -> std::optional<std::string> {
        if (name == "TEST_THREADS") return value;
        return std::nullopt;
    };
}

// When calls is given, it counts probe invocations so a test can prove that the probe was skipped.
ParallelismProbe probe_of(std::optional<std::size_t> answer, int* calls = nullptr) {
    return [answer, calls] {
        if (calls != nullptr) ++*calls;
        return answer;
    };
}

// Installs a fresh capture buffer around body so that its output stays out of the test log, then
// restores the previous one; returns "" when body raises nothing.
std::string failure_message(const std::function<void()>& body) {
    const SharedCapture previous = set_capture(std::make_shared<CaptureBuffer>());
    std::optional<FailurePayload> payload = catch_failure(body);
    set_capture(previous);
    if (!payload) return "";
    return std::string(payload_text(*payload).value_or("<non-text payload>"));
}

TEST(DefaultThreadCount, VariableWinsOverThePlatform) {
    int calls = 0;
    EXPECT_EQ(default_thread_count(threads_env("3"), probe_of(16, &calls)), 3u);
    EXPECT_EQ(default_thread_count(threads_env("+12"), probe_of(16, &calls)), 12u);
    EXPECT_EQ(default_thread_count(threads_env("001"), probe_of(16, &calls)), 1u);
    // Zero calls shows that the probe is never consulted once TEST_THREADS is set.
    EXPECT_EQ(calls, 0);
}

TEST(DefaultThreadCount, FallsBackToThePlatformThenOne) {
    EXPECT_EQ(default_thread_count(threads_env(std::nullopt), probe_of(6)), 6u);
    EXPECT_EQ(default_thread_count(threads_env(std::nullopt), probe_of(std::nullopt)), 1u);
    // A probe answering 0 is treated like no answer.
    EXPECT_EQ(default_thread_count(threads_env(std::nullopt), probe_of(0)), 1u);
}

TEST(DefaultThreadCount, MalformedVariableRaisesTheFailureSignal) {
    // Leading or trailing spaces, signs without digits, negatives and words all fail, and the raw
    // value is quoted back in the message.
    for (const char* value : {"0", "00", "+0", "", "-1", "four", " 2", "2 ", "+", "18446744073709551616"}) {
        EXPECT_EQ(failure_message([&] { (void)default_thread_count(threads_env(value), probe_of(4)); }),
                  "TEST_THREADS is `" + std::string(value) + "`, should be a positive integer.")
            << "value '" << value << "'";
    }
}

TEST(DefaultThreadCount, ReadsTheEnvironmentOnEveryCall) {
    int reads = 0;
    const EnvLookup counting = [&reads](std::string_view) -> std::optional<std::string> {
        ++reads;
        return "2";
    };
    (void)default_thread_count(counting, probe_of(1));
    (void)default_thread_count(counting, probe_of(1));
    EXPECT_EQ(reads, 2);
}

TEST(DefaultThreadCount, ProcessVersionIsPositive) {
    // Whatever the machine and its environment: never zero. A malformed
    // TEST_THREADS in the environment of the test run would raise instead.
    if (platform::env_is_set("TEST_THREADS")) GTEST_SKIP() << "TEST_THREADS is set";
    EXPECT_GE(default_thread_count(), 1u);
}

}  // namespace
}  // namespace runner
