// The suite's test table: the three intake cases, in byte order of their
// names, as the runner entry receives them.
#pragma once

#include <cstddef>

#include "runner/model.hpp"

namespace intake {

inline constexpr std::size_t kSuiteSize = 3;

// The table: references to constant records, nothing built at run time
// beyond their static initialisation.
extern const runner::TestCase* const kSuiteTable[kSuiteSize];

// Turns a case body's termination status into the test-function result
// (0 is success; any other code is the runner's non-zero-status failure).
runner::TestResult run_case(void (*body)());

}  // namespace intake
