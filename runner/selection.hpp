// Selection and ordering of the registered tests.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "runner/model.hpp"
#include "runner/options.hpp"

namespace runner {

// Filters, skip strings, exclusion of expected failures, ignored modes.
std::vector<TestCase> select_tests(const RunOptions& options, std::vector<TestCase> cases);
// The explicit seed; else a clock seed when `shuffle`; else none.
std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options);
// Reorders the run's test list in place (SipHash-1-3 driven).
void shuffle_cases(std::uint64_t seed, std::vector<std::pair<TestNumber, TestCase>>& entries);

}  // namespace runner
