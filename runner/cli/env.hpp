// Environment lookups.
//
// The runner reads its environment variables (TEST_THREADS, TEST_NOCAPTURE,
// the TEST_TIME_ thresholds, ...) through an EnvLookup so that the code that
// interprets them can be exercised with any environment, without touching
// the real process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

// The value of a variable, or nullopt when it is unset. A value that is not
// valid text counts as unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Looks variables up in this process's environment.
EnvLookup process_env();

}  // namespace runner
