// The runner entry: turns the process arguments and a suite's test table
// into help, a listing or a run, and sets the process's exit status (0, or
// 101 for a rejected command line, an I/O error or a failed test).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "runner/io.hpp"
#include "runner/model.hpp"

namespace runner {

// The two RunOptions flags a caller of run_suite may supply ready-made; they
// then replace what the command line says.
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

// What run_suite uses from the outside world; tests replace parts of it.
struct SuiteEnvironment {
    std::function<ParseOutcome(const std::vector<std::string>&)> parse;
    std::function<IoStatus(const RunOptions&, std::vector<TestCase>)> list;
    std::function<IoResult<bool>(const RunOptions&, std::vector<TestCase>)> run;
    // Writes a message to standard error.
    std::function<void(std::string_view)> write_error;
    // Puts the capture arrangements in place before a captured run, and takes
    // the failure hook out again after it.
    std::function<void()> install_capture_hooks;
    std::function<void()> reset_failure_hook;
    // The test driver's variables (sharding, XML_OUTPUT_FILE, ...); when
    // empty, none is set.
    std::function<std::optional<std::string>(std::string_view)> driver_env;

    // The real process: command-line parser, listing, console run, standard
    // error and the process-wide hooks.
    static SuiteEnvironment process();
};

// run_suite without ending the process: returns the exit status, 0 or 101.
int suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                      std::optional<OutputOverrides> overrides, const SuiteEnvironment& env);

// ---------------------------------------------------------------------------
// Registered tests (TEST and BENCH, test.hpp)
// ---------------------------------------------------------------------------

// The registered tests in byte order of their names (tests with equal names
// keep their registration order), or, when a name is empty or declared more
// than once, the error text to show: one line per such name, naming every
// position, e.g.
//   "error: duplicate test name `a::b`, declared at x_test.cpp:3:6 and at y_test.cpp:9:6\n"
//   "error: a test declared at x_test.cpp:12:6 has no name\n"
struct OrderedTests {
    std::vector<TestCase> tests;
    std::string error;  // empty when the tests may run
};
OrderedTests order_registered_tests(std::vector<TestCase> tests);

// run_registered_suite with run_suite's overrides.
void run_registered_suite(OutputOverrides overrides);

// The registered-suite entry without ending the process: orders and checks
// `tests` (a refused list writes its error and gives 101 before anything
// else happens), then as suite_exit_status.
int registered_suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                                 std::optional<OutputOverrides> overrides, const SuiteEnvironment& env);

}  // namespace runner
