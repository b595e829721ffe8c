// End-to-end: time limits that stop a test (isolated and on threads),
// retries that name flaky tests, exclusive and serial tests, tests that must
// end their process and isolation from the command line, on a built suite
// that uses the ready-made main.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "platform/platform.hpp"
#include "build_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Every test here runs the built resilience fixture, whose path comes from build_paths.hpp.
const std::string kFixture = RESILIENCE_FIXTURE_PATH;

// Most checks look for a piece of the output, since times, thread ids and order around it vary.
bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Appends tail to a copy of head, for example {"--test-threads", "1"} and {"--isolate",
// "isolated::"} give all four arguments in that order.
std::vector<std::string> with_args(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A fresh folder for the start counters of the flaky tests.
std::string fresh_dir(const std::string& name) {
    // remove_all first, so a counter left by an earlier run under the same name cannot carry over.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brevoll_resilience_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

class ResilienceE2e : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::clear_runner_environment();
        // Unsets these as well, so the settings of each run come only from the test's own
        // arguments and env.
        for (const char* name : {"BREVOLL_ISOLATE", "BREVOLL_TIMEOUT", "BREVOLL_RECOVER", "BREVOLL_RETRIES",
                                 "BREVOLL_REPORT", "BREVOLL_DURATIONS", "TEST_TIMEOUT", "GITHUB_ACTIONS"}) {
            platform::unset_env(name);
        }
    }
};

// Wall time of the whole child run on a steady clock, used to show that a hang was cut short.
struct TimedRun {
    e2e::Ran ran;
    Clock::duration took;
};

// The time includes the suite's startup as well as its tests.
TimedRun timed_run(const std::vector<std::string>& args, const e2e::Env& env = {}) {
    const Clock::time_point start = Clock::now();
    e2e::Ran ran = e2e::run(kFixture, args, env);
    return {std::move(ran), Clock::now() - start};
}

TEST_F(ResilienceE2e, AHangingTestIsStoppedInEveryFormatIsolatedOrOnAThread) {
    struct Case {
        const char* format;
        bool isolate;
    };
    // Four formats, each run on threads and isolated: eight runs.
    const Case cases[] = {{"pretty", false}, {"terse", false}, {"json", false}, {"junit", false},
                          {"pretty", true},  {"terse", true},  {"json", true},  {"junit", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.isolate ? " isolated" : " on threads"));
        // -Z unstable-options, allowed by TEST_ALLOW_UNSTABLE, lets one argument list serve all
        // four formats.
        std::vector<std::string> args = {"-Z", "unstable-options", "--format", c.format, "--test-threads", "1",
                                         "--timeout", "1"};
        if (c.isolate) args.push_back("--isolate");
        // Picks the four timing tests; one thread runs them one at a time, a to d, as the expected
        // lines show.
        args.push_back("timing::");
        const TimedRun t = timed_run(args, {{"TEST_ALLOW_UNSTABLE", "1"}});
        const std::string& out = t.ran.out;
        EXPECT_EQ(t.ran.status, 101) << out << t.ran.err;
        // Far above the 1 s limit, so only a hang left running fails this.
        EXPECT_LT(t.took, std::chrono::seconds(20));
        const std::string format = c.format;
        if (format == "pretty") {
            EXPECT_TRUE(contains(out, "test timing::a_passes ... ok\ntest timing::b_hangs ... FAILED\n")) << out;
            EXPECT_TRUE(contains(out, "b is about to hang\n")) << out;
            EXPECT_TRUE(contains(out, "note: timed out after 1.00s")) << out;
            // Isolated, the hang ends only its own process and c and d still run, giving 2 passed
            // and 2 failed; on threads c and d are reported ignored, not run.
            if (c.isolate) {
                EXPECT_TRUE(contains(out, "test timing::c_fails ... FAILED\ntest timing::d_passes ... ok\n")) << out;
                EXPECT_TRUE(contains(out, "test result: FAILED. 2 passed; 2 failed; 0 ignored;")) << out;
            } else {
                EXPECT_TRUE(contains(out, "test timing::c_fails ... ignored, not run\n"
                                          "test timing::d_passes ... ignored, not run\n"))
                    << out;
                EXPECT_TRUE(contains(out, "test result: FAILED. 1 passed; 1 failed; 2 ignored;")) << out;
            }
        } else if (format == "terse") {
            EXPECT_TRUE(contains(out, "timing::b_hangs --- FAILED\n")) << out;
            EXPECT_TRUE(contains(out, "note: timed out after 1.00s")) << out;
            EXPECT_TRUE(contains(out, c.isolate ? "2 passed; 2 failed; 0 ignored" : "1 passed; 1 failed; 2 ignored"))
                << out;
        } else if (format == "json") {
            for (const char* name : {"timing::a_passes", "timing::b_hangs", "timing::c_fails", "timing::d_passes"}) {
                // All four names get a test event, the ones not run included.
                EXPECT_TRUE(contains(out, std::string("\"type\": \"test\", \"name\": \"") + name + "\", \"event\": \""))
                    << name << "\n" << out;
            }
            EXPECT_TRUE(contains(out, "\"message\": \"timed out after 1.00s\"")) << out;
            EXPECT_TRUE(contains(out, "\"type\": \"suite\", \"event\": \"failed\"")) << out;
            if (!c.isolate) {
                EXPECT_TRUE(contains(out, "\"message\": \"not run\"")) << out;
            }
        } else {
            // The console's JUnit lists the tests that ran; the ones not run
            // count as skipped.
            for (const char* name : {"a_passes", "b_hangs"}) {
                EXPECT_TRUE(contains(out, std::string("name=\"") + name + "\"")) << name << "\n" << out;
            }
            EXPECT_TRUE(contains(out, "<failure message=\"timed out after 1.00s\"")) << out;
            EXPECT_TRUE(contains(out, c.isolate ? "failures=\"2\" tests=\"4\" skipped=\"0\""
                                                : "failures=\"1\" tests=\"4\" skipped=\"2\""))
                << out;
            // The document is closed even when the run is cut short.
            EXPECT_TRUE(contains(out, "</testsuites>")) << out;
        }
    }
}

TEST_F(ResilienceE2e, AHangingTestOnAThreadBesideOthersEndsTheRunWithTheirResults) {
    // Three threads let a, c and d run beside b.
    const TimedRun t = timed_run({"--test-threads", "3", "--timeout", "1", "timing::"});
    EXPECT_EQ(t.ran.status, 101) << t.ran.out << t.ran.err;
    EXPECT_LT(t.took, std::chrono::seconds(20));
    // a, c and d run beside b and finish long before its limit.
    EXPECT_TRUE(contains(t.ran.out, "test timing::a_passes ... ok\n")) << t.ran.out;
    EXPECT_TRUE(contains(t.ran.out, "test timing::c_fails ... FAILED\n")) << t.ran.out;
    EXPECT_TRUE(contains(t.ran.out, "test timing::d_passes ... ok\n")) << t.ran.out;
    EXPECT_TRUE(contains(t.ran.out, "test timing::b_hangs ... FAILED\n")) << t.ran.out;
    // No test is left ignored, since the others finished before b's limit.
    EXPECT_TRUE(contains(t.ran.out, "test result: FAILED. 2 passed; 2 failed; 0 ignored;")) << t.ran.out;
}

TEST_F(ResilienceE2e, ATestsOwnLimitAppliesWithoutTheOption) {
    // No --timeout: the limit of 0.50 s comes from the test itself, and the test after it still
    // runs in isolation.
    const TimedRun t = timed_run({"--test-threads", "1", "--isolate", "own_limit::"});
    EXPECT_EQ(t.ran.status, 101) << t.ran.out << t.ran.err;
    EXPECT_LT(t.took, std::chrono::seconds(15));
    EXPECT_TRUE(contains(t.ran.out, "test own_limit::hangs ... FAILED\ntest own_limit::passes ... ok\n")) << t.ran.out;
    EXPECT_TRUE(contains(t.ran.out, "note: timed out after 0.50s")) << t.ran.out;
}

TEST_F(ResilienceE2e, AFirstAttemptFailureWithRetriesIsFlakyAndPasses) {
    for (const bool isolate : {false, true}) {
        SCOPED_TRACE(isolate ? "isolated" : "on a thread");
        const e2e::Env env = {{"RESILIENCE_DIR", fresh_dir(isolate ? "flaky_isolated" : "flaky_thread")}};
        // Two retries allow up to three attempts; this test fails its first and passes its second.
        std::vector<std::string> args = {"--test-threads", "1", "--retries", "2", "--exact",
                                         "flaky::first_attempt_fails"};
        if (isolate) args.push_back("--isolate");
        // Each mode gets its own folder, so the counter starts over.
        const e2e::Ran ran = e2e::run(kFixture, args, env);
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        // normalise puts <T> for the time; 28 filtered out means the fixture has 29 tests, one of
        // them run.
        EXPECT_EQ(e2e::normalise(ran.out),
                  "\nrunning 1 test\n"
                  "test flaky::first_attempt_fails ... ok (flaky: 1 of 2 attempts failed)\n"
                  "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 28 filtered out; 1 flaky; "
                  "finished in <T>s\n\n");
    }
}

TEST_F(ResilienceE2e, RetriesRecordEveryFailedAttemptInTheJson) {
    const e2e::Env env = {{"RESILIENCE_DIR", fresh_dir("json")}, {"TEST_ALLOW_UNSTABLE", "1"}};
    const e2e::Ran ran = e2e::run(
        kFixture, {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--retries", "2", "flaky::"},
        env);
    EXPECT_EQ(ran.status, 101) << ran.out << ran.err;
    // Failing all three attempts: failed, with the two before the last kept.
    EXPECT_TRUE(contains(ran.out, "\"name\": \"flaky::always_fails\", \"event\": \"failed\"")) << ran.out;
    // always_fails runs one attempt plus two retries: three attempts.
    EXPECT_TRUE(contains(ran.out, "\"attempts\": 3, \"failed_attempts\": [ { \"event\": \"failed\"")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "\"name\": \"flaky::first_attempt_fails\", \"event\": \"ok\"")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "\"attempts\": 2, \"failed_attempts\": [ { \"event\": \"failed\", \"stdout\": "
                                  "\"attempt 1\\n"))
        << ran.out;
    // Counts newlines in the output: at least four lines, one for each JSON event.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = ran.out.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, 4u);
}

TEST_F(ResilienceE2e, WithoutRetriesAFailureIsAsEver) {
    const e2e::Env env = {{"RESILIENCE_DIR", fresh_dir("no_retries")}};
    // The counter folder is still given because the test needs it even without retries.
    const e2e::Ran ran = e2e::run(kFixture, {"--test-threads", "1", "--exact", "flaky::first_attempt_fails"}, env);
    EXPECT_EQ(ran.status, 101);
    EXPECT_TRUE(contains(ran.out, "test flaky::first_attempt_fails ... FAILED\n")) << ran.out;
    // No flaky count without retries: the summary is as it always was.
    EXPECT_TRUE(contains(e2e::normalise(ran.out),
                         "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 28 filtered out; "
                         "finished in <T>s\n\n"))
        << ran.out;
}

TEST_F(ResilienceE2e, ExclusiveAndSerialTestsNeverOverlap) {
    // Several rounds on many threads: a test that ever saw another of its
    // group running fails its check.
    for (int round = 0; round < 5; ++round) {
        // Eight threads on each of five rounds give overlaps many chances; 11 is the size of the
        // group.
        const e2e::Ran ran = e2e::run(kFixture, {"--test-threads", "8", "exclusive::"});
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
        EXPECT_TRUE(contains(ran.out, "test result: ok. 11 passed; 0 failed;")) << ran.out;
    }
}

TEST_F(ResilienceE2e, ATestThatMustEndItsProcessPassesOnlyForThatEnding) {
    // Two threads run these tests in parallel, so lines are sorted before comparing.
    const e2e::Ran ran = e2e::run(kFixture, {"--test-threads", "2", "ending::"});
    EXPECT_EQ(ran.status, 101) << ran.out << ran.err;
    const std::vector<std::string> lines = e2e::sorted_lines_starting_with(ran.out, "test ending::");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "test ending::aborts ... ok",
                         "test ending::any_end ... ok",
                         "test ending::exits_3 ... ok",
                         "test ending::exits_instead_of_aborting ... FAILED",
                         "test ending::fails_a_check ... FAILED",
                         "test ending::returns ... FAILED",
                         "test ending::wrong_status ... FAILED",
                     }))
        << ran.out;
    // One note for each kind of wrong ending: a wrong status, a return and an exit in place of an
    // abort.
    EXPECT_TRUE(contains(ran.out, "note: expected the process to exit with status 4, but got return code 3"))
        << ran.out;
    EXPECT_TRUE(contains(ran.out, "note: the test returned instead of ending its process")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "note: expected the process to abort, but got return code 0")) << ran.out;
}

TEST_F(ResilienceE2e, IsolationFromTheCommandLineOrAMarkerKeepsACrashToItsTest) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* summary;
    };
    const Case cases[] = {
        // The marker isolates the crashing tests; the rest run in threads.
        {{"isolated::"}, 101, "test result: FAILED. 1 passed; 2 failed;"},
        {{"--isolate", "isolated::"}, 101, "test result: FAILED. 1 passed; 2 failed;"},
        // --isolate for a test that passes.
        {{"--isolate", "--exact", "isolated::in_thread"}, 0, "test result: ok. 1 passed; 0 failed;"},
    };
    for (const Case& c : cases) {
        const e2e::Ran ran = e2e::run(kFixture, with_args({"--test-threads", "1"}, c.args));
        EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
        EXPECT_TRUE(contains(ran.out, c.summary)) << ran.out;
    }
    // The line printed before the abort still reaches the console.
    const e2e::Ran ran = e2e::run(kFixture, {"--test-threads", "1", "--exact", "isolated::crashes"});
    EXPECT_TRUE(contains(ran.out, "about to abort\n")) << ran.out;
}

TEST_F(ResilienceE2e, UnderADriversLimitTheReportsAreWrittenBeforeItEnds) {
    // TEST_TIMEOUT of 3 s: the run ends with its reports after 2 s.
    const TimedRun t = timed_run({"--test-threads", "1", "timing::"}, {{"TEST_TIMEOUT", "3"}});
    EXPECT_EQ(t.ran.status, 101) << t.ran.out << t.ran.err;
    // Under the driver's own 3 s, so the reports were written before it would end the run.
    EXPECT_LT(t.took, std::chrono::seconds(3));
    EXPECT_TRUE(contains(t.ran.out, "test timing::a_passes ... ok\ntest timing::b_hangs ... FAILED\n")) << t.ran.out;
    // The hanging test's share of the 2 s: a slow start of the suite (wine)
    // leaves it less.
    EXPECT_TRUE(contains(t.ran.out, "note: timed out after 2.") || contains(t.ran.out, "note: timed out after 1."))
        << t.ran.out;
    // d had not started when the run ended, so it is reported as ignored, not run.
    EXPECT_TRUE(contains(t.ran.out, "test timing::d_passes ... ignored, not run\n")) << t.ran.out;
}

}  // namespace
