// Running one test in this process and judging how it ended.
#pragma once

#include <optional>

#include "runner/channel.hpp"
#include "runner/failure.hpp"
#include "runner/model.hpp"
#include "runner/time_limits.hpp"

namespace runner {

using CompletionSender = Channel<FinishedTest>::Sender;

// Sends exactly one FinishedTest on `sender`.
void run_test_locally(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                      const TestFunction& function, const CompletionSender& sender,
                      const std::optional<TimeLimits>& time_limits);

TestOutcome classify_outcome(const TestDescriptor& descriptor, const std::optional<FailurePayload>& payload,
                             const std::optional<TimeLimits>& time_limits,
                             const std::optional<Duration>& exec_time);

}  // namespace runner
