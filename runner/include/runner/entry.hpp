// The runner entry: turns the process arguments and a suite's test table
// into help, a listing or a run, and sets the process's exit status (0, or
// 101 for a rejected command line, an I/O error or a failed test).
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runner/model.hpp"

namespace runner {

// Two run settings a caller of run_suite may fix in code; they then replace
// what the command line says. `show_output`: show the captured output of
// passing tests too. `failures_abort`: failures end the process instead of
// unwinding, so every test runs in a child process of its own.
struct OutputOverrides {
    bool show_output = false;
    bool failures_abort = false;
};

// The entry for a static table of `count` tests: only plain Test and plain
// Bench functions are allowed. Returns only when the process is to end with
// status 0; every other ending leaves the process directly with status 101.
void run_static_suite(const TestCase* const* table, std::size_t count);

// The main runner routine: parse, then help, list or run. Returns when the
// exit status is 0, ends the process with status 101 otherwise, also when a
// failure signal is raised outside a test (a malformed runner variable, a
// fatal runner error).
void run_suite(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
               std::optional<OutputOverrides> overrides);

// run_registered_suite (runner/test.hpp) with run_suite's overrides.
void run_registered_suite(OutputOverrides overrides);

}  // namespace runner
