// Which tests are running in this process, and what happens when the process
// is asked to end normally (std::exit, std::quick_exit) while a run is in
// progress.
//
// A test that calls std::exit(0) would otherwise end a run, failed or not,
// with status 0 and a report cut short. While a RunInProgress exists, such
// an exit instead writes
//   "error: the process was asked to exit while tests were still running: {names}\n"
// (or, with no test running, "error: the process was asked to exit during
// the test run\n") to standard error and ends the process at once with
// status 101, without the rest of the exit work (static destructors of
// running tests' objects, other exit handlers) that could hang on state the
// running tests hold: it runs at the start of std::exit
// (platform::on_exit_request), so exit work registered during the run (a
// test's function-local static, a late atexit handler) is skipped too. A
// forked child of a test exits with its own status: the run is its parent's.
// _exit / _Exit cannot be intercepted.
#pragma once

#include <string>
#include <vector>

namespace runner {

// Registers one running test for as long as it exists. Made by the engine on
// the thread that runs the test, around the whole work item.
class RunningTest {
public:
    explicit RunningTest(std::string name);
    ~RunningTest();
    RunningTest(const RunningTest&) = delete;
    RunningTest& operator=(const RunningTest&) = delete;

private:
    unsigned long long id_;
};

// The names of the tests running now, in start order.
std::vector<std::string> running_test_names();
bool any_test_running();

// Marks the length of a run. The first one made installs the exit guard
// (once per process).
class RunInProgress {
public:
    RunInProgress();
    ~RunInProgress();
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;
};

bool run_in_progress();

// The line the exit guard writes for the given running tests.
std::string exit_during_run_message(const std::vector<std::string>& running);

}  // namespace runner
