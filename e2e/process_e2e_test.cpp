// The process fixture suite (process_fixture.cpp) run end to end: a test's
// own child processes (forked, started through a shell, left running in the
// background) and exit work registered during the run do not change how the
// run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

const std::string kFixture = PROCESS_FIXTURE_PATH;

class ProcessSuite : public ::testing::Test {
protected:
    void SetUp() override { e2e::clear_runner_environment(); }
};

bool posix_shell() { return platform::exe_suffix().empty() && platform::is_regular_file("/bin/sh"); }

const e2e::Env kInProcess = {};
const e2e::Env kIsolated = {{"PROCESS_ISOLATED", "1"}};

// A test's forked child that exits or is ended by SIGTERM neither ends the
// run (status 101, "asked to exit") nor removes the run's temporary
// directories: the test sees its own directory still there and passes.
TEST_F(ProcessSuite, ForkedChildrenLeaveTheRunAndItsDirectoriesAlone) {
    for (e2e::Env mode : {kInProcess, kIsolated}) {
        SCOPED_TRACE(mode.empty() ? "in process" : "isolated");
        // A forked copy has the heap but not the threads that own it: the
        // leak checker of a sanitizer build would call it all leaked at the
        // copy's exit and change its status.
        mode.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
        e2e::Ran ran = e2e::run(kFixture, {"--exact", "forked_child_exits"}, mode);
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        EXPECT_NE(ran.out.find("test forked_child_exits ... ok\n"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.err.find("asked to exit"), std::string::npos) << ran.err;
    }
}

// std::exit during the run ends it with 101 before any exit work, including
// a function-local static the test made (whose destructor would end the
// process with a status of its own, or hang).
TEST_F(ProcessSuite, AnExitDuringTheRunSkipsExitWorkRegisteredDuringIt) {
    e2e::Ran ran = e2e::run(kFixture, {"--exact", "exit_with_late_exit_work"});
    EXPECT_EQ(ran.status, 101);
    EXPECT_EQ(ran.err, "error: the process was asked to exit while tests were still running: exit_with_late_exit_work\n");
}

// A shell a test starts gets the default SIGPIPE disposition, so its
// pipelines end when their reader does.
TEST_F(ProcessSuite, ShellsStartedByTestsCanBeEndedBySigpipe) {
    if (!posix_shell()) GTEST_SKIP() << "needs a POSIX shell";
    for (const e2e::Env& mode : {kInProcess, kIsolated}) {
        SCOPED_TRACE(mode.empty() ? "in process" : "isolated");
        e2e::Ran ran = e2e::run(kFixture, {"--exact", "shell_gets_sigpipe"}, mode);
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    }
}

// An isolated test that leaves a process running with its output streams
// is judged when its own process ends; the background process (15 s) does
// not hold the run.
TEST_F(ProcessSuite, ABackgroundProcessLeftByAnIsolatedTestDoesNotHoldTheRun) {
    const auto start = std::chrono::steady_clock::now();
    e2e::Ran ran = e2e::run(kFixture, {"--show-output", "--exact", "background_holds_output"}, kIsolated);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("test background_holds_output ... ok\n"), std::string::npos) << ran.out;
    EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
