// The inside of the runner entry (runner/entry.hpp): its decisions, with
// the outside world passed in so that every path can be tested without
// ending the process. console/entry.cpp implements both headers, with the
// registered-test parts in authoring/registry.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "console/driver.hpp"
#include "runner/entry.hpp"
#include "model/io.hpp"
#include "runner/model.hpp"

namespace runner {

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
    DriverLookup driver_env;

    // The real process: command-line parser, listing, console run, standard
    // error and the process-wide hooks.
    static SuiteEnvironment process();
};

// The inside of run_suite, with the outside world passed in: returns the
// exit status, 0 or 101.
int suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                      std::optional<Settings> settings, const SuiteEnvironment& env);

// ---------------------------------------------------------------------------
// Registered tests (TEST and BENCH, test.hpp)
// ---------------------------------------------------------------------------

// Names the calling thread "main" for failure reports, unless it has a
// name, and makes the standard streams write bytes as they are (no
// "\r\n" on Windows); every entry does this first.
void prepare_entry_thread();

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

// The inside of run_registered_suite: orders and checks
// `tests` (a refused list writes its error and gives 101 before anything
// else happens), then as suite_exit_status.
int registered_suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                                 std::optional<Settings> settings, const SuiteEnvironment& env);

}  // namespace runner
