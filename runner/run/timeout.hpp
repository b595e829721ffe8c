// Time limits that stop a test: which limit applies to a test, and how a
// test stopped by its limit ends.
//
// A test's own limit (TestDescriptor::timeout_seconds, the TIMEOUT marker)
// replaces the run's --timeout. An isolated test that reaches its limit is
// ended with its process (run/subprocess.hpp); a test on a thread cannot be
// stopped, so the engine reports it and ends the run (run/engine.hpp).
#pragma once

#include <optional>
#include <string>

#include "cli/options.hpp"
#include "model/duration.hpp"
#include "model/model.hpp"

namespace runner {

// The limit that applies to the test: its own, else the run's, else none.
std::optional<Duration> effective_timeout(const RunOptions& options, const TestDescriptor& descriptor);

// "timed out after N.NNs" (two decimals).
std::string timed_out_text(Duration limit);

// A failure with that message and FailureCause::Timeout.
TestOutcome timed_out_outcome(Duration limit);

}  // namespace runner
