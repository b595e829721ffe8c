#include "run/running_tests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace runner {
namespace {

TEST(RunningTests, NamesAreListedInStartOrderWhileTheyRun) {
    EXPECT_FALSE(any_test_running());
    {
        const RunningTest a("a");
        std::optional<RunningTest> b;
        b.emplace("b");
        const RunningTest again("a");  // the same name twice is two tests
        EXPECT_EQ(running_test_names(), (std::vector<std::string>{"a", "b", "a"}));
        b.reset();
        EXPECT_EQ(running_test_names(), (std::vector<std::string>{"a", "a"}));
        EXPECT_TRUE(any_test_running());
    }
    EXPECT_FALSE(any_test_running());
    EXPECT_TRUE(running_test_names().empty());
}

TEST(RunningTests, WorkersOnOtherThreadsAreSeen) {
    std::thread worker([] {
        const RunningTest t("on_a_worker");
        EXPECT_EQ(running_test_names(), std::vector<std::string>{"on_a_worker"});
    });
    worker.join();
    EXPECT_FALSE(any_test_running());
}

TEST(RunInProgress, CountsNestedRuns) {
    EXPECT_FALSE(run_in_progress());
    {
        const RunInProgress outer;
        {
            const RunInProgress inner;
            EXPECT_TRUE(run_in_progress());
        }
        EXPECT_TRUE(run_in_progress());
    }
    EXPECT_FALSE(run_in_progress());
}

TEST(ExitDuringRun, MessageNamesTheRunningTests) {
    EXPECT_EQ(exit_during_run_message({"calls_exit"}),
              "error: the process was asked to exit while tests were still running: calls_exit\n");
    EXPECT_EQ(exit_during_run_message({"a", "b::c"}),
              "error: the process was asked to exit while tests were still running: a, b::c\n");
    EXPECT_EQ(exit_during_run_message({}), "error: the process was asked to exit during the test run\n");
}

}  // namespace
}  // namespace runner
