// Running a test in a child process of the same executable.
#pragma once

#include <cstdint>
#include <optional>

#include "runner/in_process.hpp"

namespace runner {

inline constexpr std::uint32_t CHILD_EXIT_PASSED = 50;

// Sends exactly one FinishedTest on `sender`.
void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode);

}  // namespace runner
