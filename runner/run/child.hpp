// The child side of subprocess isolation (the parent side is
// runner/subprocess.hpp).
//
// An entry that runs its tests in child processes calls maybe_run_as_child
// with its test list before it parses its command line. In the parent it
// returns false and does nothing. In a child, started with __TEST_INVOKE
// naming one test, it runs that test alone in this process and ends the
// process:
//   - the test passed: exit status 50 (kChildExitPassed);
//   - the test skipped itself (runner/skip.hpp): the line
//     "test skipped: {reason}\n" last on standard error (child_skip_note),
//     then exit status 51 (kChildExitSkipped);
//   - the test failed: the fail-fast abort (platform::fail_fast_abort()),
//     after the failure report and any failure message have been written to
//     standard error, which the parent captures;
//   - no test has that name: "error: no test named '{name}' in this
//     executable" on standard error and exit status 101.
// Nothing is captured in the child: what the test prints goes straight to the
// child's standard output (made unbuffered, so nothing is lost when the test
// crashes) and standard error, which are the parent's pipes. A crash ends the
// child at once with its fault code (platform::end_process_on_crash), never
// waiting on an error dialog or a debugger.
// The panic expectation is judged here (the parent only sees pass or fail);
// time limits are judged by the parent, which measures the child.
// With __TEST_BENCH_BENCHMARKS=1 a benchmark is measured as in benchmark mode
// (a failing body fails whatever its panic expectation); otherwise it runs
// once as a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace runner {

// What a child was asked to run.
struct ChildRequest {
    std::string test_name;
    bool bench_mode = false;
};

// Reads __TEST_INVOKE and __TEST_BENCH_BENCHMARKS; nullopt when this process
// is not a child. Both variables are then removed from this process's
// environment, so that programs the test starts do not inherit them.
std::optional<ChildRequest> take_child_request();

// The first test whose name text is `name`, or nullptr.
const TestCase* find_test_by_name(const std::vector<TestCase>& tests, std::string_view name);

enum class ChildVerdict { Passed, Failed, Skipped };

// Runs one test in this process, without capture, on the calling thread
// (which takes the test's name for failure reports), and judges it. Failure
// messages that no failure report shows (a returned failure, a missed panic
// expectation) are written to standard error.
ChildVerdict run_child_test(const TestCase& test, bool bench_mode);

// In a child, runs the requested test and ends the process (never returns);
// otherwise returns false.
bool maybe_run_as_child(const std::vector<TestCase>& tests);

}  // namespace runner
