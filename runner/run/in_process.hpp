// Running one test in this process and judging how it ended.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/time_limits.hpp"
#include "model/model.hpp"
#include "run/completion.hpp"
#include "runner/failure.hpp"
#include "runner/model.hpp"

namespace runner {

class CaptureBuffer;

// Runs one test on the calling thread: installs a fresh capture buffer when
// `capture` is set, calls the function inside the failure boundary, measures
// its time when `timed`, judges the ending with classify_outcome and sends
// exactly one FinishedTest on `sender` (dropped quietly when the receiving
// end is closed). A returned failure message is judged like a raised failure
// signal carrying that text; it is also written to the test's standard error
// (captured, when capture is on) as "Error: {message}\n", so that a failing
// test that expected no failure still shows why it failed.
// `buffer`, when given, is the capture buffer to use (the engine keeps a
// handle to show a stopped test's output so far); else a fresh one.
void run_test_locally(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                      const TestFunction& function, const CompletionSender& sender,
                      const std::optional<TimeLimits>& time_limits,
                      std::shared_ptr<CaptureBuffer> buffer = nullptr);
// The same, moving `descriptor` into the record it sends rather than copying
// it; should the sending fail (out of memory), `descriptor` is as it was.
void run_test_locally(TestNumber test_id, TestDescriptor&& descriptor, bool capture, bool timed,
                      const TestFunction& function, const CompletionSender& sender,
                      const std::optional<TimeLimits>& time_limits,
                      std::shared_ptr<CaptureBuffer> buffer = nullptr);

// Judges a test's ending against its panic expectation, then against the
// time limits (an Ok outcome of a test that reached its critical time while
// time limits are enforced becomes TimeLimitFailed).
TestOutcome classify_outcome(const TestDescriptor& descriptor, const std::optional<FailurePayload>& payload,
                             const std::optional<TimeLimits>& time_limits,
                             const std::optional<Duration>& exec_time);

// The quoted form of a text as failure messages show it: enclosed in double
// quotes; backslash, double quote, tab, carriage return and line feed written
// as \\ \" \t \r \n; other non-printable characters as \u{hex}. Bytes
// that are not valid UTF-8 show as U+FFFD.
std::string quoted_text(std::string_view text);

}  // namespace runner
