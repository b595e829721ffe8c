// The runner's side of runtime skips (runner/skip.hpp): telling a skip from
// a failure at a test's boundary. run/skip.cpp implements both headers.
#pragma once

#include <optional>
#include <string>

#include "runner/failure.hpp"
#include "runner/skip.hpp"

namespace runner {

// What a skip raises: a failure signal whose payload (an OtherPayload) holds
// one of these. Only the runner looks at it.
struct SkipRequest {
    std::string reason;
};

// Ends the calling test as skipped with `reason`. Writes no report.
[[noreturn]] void skip_test(std::string reason);

// The reason of a payload raised by skip_test; nullopt for any other payload.
std::optional<std::string> skip_reason(const FailurePayload& payload);

}  // namespace runner
