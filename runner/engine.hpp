// The execution engine: turns the registered tests into a run of RunEvents.
#pragma once

#include <functional>
#include <vector>

#include "runner/duration.hpp"
#include "runner/io.hpp"
#include "runner/model.hpp"
#include "runner/options.hpp"

namespace runner {

// 60 seconds: a test still running this long after its start gets one
// TestTimeout event (parallel runs only).
inline constexpr Duration LONG_RUNNING_LIMIT{60, 0};

struct EngineSettings {
    Duration long_running_limit = LONG_RUNNING_LIMIT;  // injectable for tests
};

using EmitFn = std::function<IoStatus(const RunEvent&)>;

// Returns success, or the first error `emit` returned.
IoStatus execute_tests(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit,
                       const EngineSettings& settings = {});

}  // namespace runner
