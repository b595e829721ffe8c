#include "run/running_tests.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/testing/platform_testing.hpp"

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

// How a forked copy of this process ends after `body`, or nothing where
// processes cannot be forked.
std::optional<platform::ExitStatus> forked(void (*body)()) {
    platform::Result<platform::ExitStatus> ended = platform::run_in_forked_child(body);
    if (!ended && ended.error().kind == platform::ErrorKind::Unsupported) return std::nullopt;
    EXPECT_TRUE(ended) << ended.error().diagnostic();
    return ended ? std::optional<platform::ExitStatus>(ended.value()) : std::nullopt;
}

// A test's own child process (a fork) inherits the exit guard, but the run
// is its parent's: the child's exit status is its own.
TEST(ExitDuringRun, AForkedChildOfARunningTestExitsWithItsOwnStatus) {
    const RunInProgress run;
    const RunningTest test("forks");
    struct Case {
        const char* how;
        void (*body)();
        std::uint32_t code;
    };
    const Case cases[] = {
        {"exit", [] { std::exit(7); }, 7},
#if !defined(__MINGW32__)  // the mingw-w64 C runtime has no quick_exit
        {"quick_exit", [] { std::quick_exit(8); }, 8},
#endif
        {"return", [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::optional<platform::ExitStatus> ended = forked(c.body);
        if (!ended) GTEST_SKIP() << "no fork here";
        EXPECT_EQ(ended->code, c.code);
        EXPECT_EQ(ended->signal, 0);
    }
    EXPECT_TRUE(run_in_progress());
}

// A child that runs tests of its own is guarded like any process.
TEST(ExitDuringRun, AForkedChildGuardsARunOfItsOwn) {
    const RunInProgress parents_run;
    std::optional<platform::ExitStatus> ended = forked([] {
        const RunInProgress run;
        const RunningTest test("in_the_child");
        std::exit(0);
    });
    if (!ended) GTEST_SKIP() << "no fork here";
    EXPECT_EQ(ended->code, 101u);
}

// Exit work registered during the run (a function-local static made by a
// test, a late atexit handler) may wait on what the running tests hold; the
// guard ends the process before any of it runs. Here that work would end
// the process with a status of its own.
struct EndsTheProcessWhenDestroyed {
    ~EndsTheProcessWhenDestroyed() { std::_Exit(43); }
};

TEST(ExitDuringRun, ExitEndsTheRunBeforeExitWorkRegisteredDuringIt) {
    struct Case {
        const char* how;
        void (*body)();
    };
    const Case cases[] = {
        {"late atexit handler",
         [] {
             const RunInProgress run;
             const RunningTest test("registers_exit_work");
             (void)std::atexit([] { std::_Exit(42); });
             std::exit(0);
         }},
        {"function-local static",
         [] {
             const RunInProgress run;
             const RunningTest test("makes_a_static");
             static EndsTheProcessWhenDestroyed made_during_the_run;
             (void)made_during_the_run;
             std::exit(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::optional<platform::ExitStatus> ended = forked(c.body);
        if (!ended) GTEST_SKIP() << "no fork here";
        EXPECT_EQ(ended->code, 101u);
    }
}

}  // namespace
}  // namespace runner
