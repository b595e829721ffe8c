// The runner entry: turns the process arguments and a suite's tests into
// help, a listing or a run, and returns the process's exit status (0, or 101
// for a rejected command line, an I/O error or a failed test), for main to
// return:
//
//   int main() { return runner::run_registered_suite(); }
//
// A suite of TEST and BENCH declarations needs only run_registered_suite
// (runner/test.hpp), or not even that when it links the ready-made main.
// The entries below take a table of tests made in code instead.
//
// Nothing of the runner is in place before an entry runs: the capture of the
// standard streams, the terminate handler that reports a crashing test and
// the thread names of failure reports are set up by the entry, for its run.
// Only while a test is still running when the run ends (left behind by
// --fail-fast, or after an I/O error) does the entry end the process itself
// with status 101 instead of returning, so that nothing is torn down under
// that test.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace runner {

// Run settings fixed in code; they replace what the command line says.
struct Settings {
    // Show the captured output of passing tests too (as --show-output).
    bool show_output = false;
    // Run every test in a child process of its own (this executable again),
    // so that a crash, an abort or a failing helper thread ends that test
    // only. Tests must then be plain functions (declarations are).
    bool isolate = false;
};

// Adds a test to the program's registry. The declarations (runner/test.hpp)
// register themselves while the program starts; call this yourself (before
// the entry runs) for what they cannot say, such as a body returning a
// TestResult, another TestKind, or tests made in a loop (owned functions;
// their names may be owned text).
void register_test(TestCase test);

// Every registered test, in the order of registration.
std::vector<TestCase> registered_tests();

namespace detail {

// The declared name: the text before the first comma, without surrounding
// white space.
std::string_view declared_name(std::string_view declaration_text);

}  // namespace detail

// Runs the registered tests (TEST and BENCH declarations, register_test) with
// the process arguments as the command line. Two tests with the same name
// give status 101 before anything runs. The form with Settings fixes them.
[[nodiscard]] int run_registered_suite();
[[nodiscard]] int run_registered_suite(const Settings& settings);

// The entry for a static table of `count` tests: only plain Test and plain
// Bench functions are allowed; the process arguments are the command line.
[[nodiscard]] int run_static_suite(const TestCase* const* table, std::size_t count);

// The main runner routine: parse `arguments` (the program path first, as
// the process has them), then help, list or run `tests`. A failure signal raised outside a test (a malformed runner
// variable, a fatal runner error) gives status 101 as well.
[[nodiscard]] int run_suite(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                            std::optional<Settings> settings);

}  // namespace runner
