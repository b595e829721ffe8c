// Selection and ordering of the registered tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cli/options.hpp"
#include "model/model.hpp"
#include "runner/model.hpp"

namespace runner {

// Filters, skip strings, exclusion of expected failures, ignored modes, and
// last the shard (positions counted in the selected list's order).
std::vector<TestCase> select_tests(const RunOptions& options, std::vector<TestCase> cases);
// The explicit seed; else a clock seed when `shuffle`; else none.
std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options);
// The same with the system clock supplied by the caller. The clock seed is
// the nanoseconds since 1970-01-01 00:00:00 UTC, kept to the low 64 bits; a
// clock before that instant raises a failure signal "Failed to get system
// time: ...".
using SystemClockFn = std::function<std::chrono::system_clock::time_point()>;
std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options, const SystemClockFn& now);
// Reorders the run's test list in place (SipHash-1-3 driven).
void shuffle_cases(std::uint64_t seed, std::vector<std::pair<TestNumber, TestCase>>& entries);

}  // namespace runner
