// Selection and ordering of the registered tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.hpp"
#include "model/model.hpp"
#include "runner/model.hpp"

namespace runner {

// How a filter or a --skip pattern meets a test name:
//   - with `exact`, the name equals the pattern, byte for byte: '*' and '?'
//     are then ordinary characters (the way to pick a name that has them);
//   - else a pattern with '*' or '?' is a wildcard pattern that must match
//     the whole name: '*' stands for any run of bytes (none included), '?'
//     for one character (one UTF-8 sequence);
//   - else the name contains the pattern.
bool filter_matches(std::string_view name, std::string_view pattern, bool exact);
bool has_wildcard(std::string_view pattern);
bool glob_matches(std::string_view name, std::string_view pattern);

// The filters (not the skips) that match none of `cases`, each once, in the
// order given; the entry prints a note for each before listing or running.
std::vector<std::string> unmatched_filters(const RunOptions& options, const std::vector<TestCase>& cases);
// "note: filter `{filter}` matched no test\n"
std::string unmatched_filter_note(std::string_view filter);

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
