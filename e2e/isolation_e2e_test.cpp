// End-to-end: a suite that runs every test in a child process, and a suite of
// benchmarks run with --bench, both as built programs.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "run/subprocess.hpp"

namespace {

struct Ran {
    bool started = false;
    platform::ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a program with empty standard input, collecting both streams at once.
Ran run(const std::string& program, const std::vector<std::string>& args, const e2e::Env& env = {}) {
    Ran ran;
    platform::Result<platform::Collected> collected = platform::run_collect(e2e::launch_of(program, args, env));
    if (!collected.is_ok()) {
        ran.err = collected.error().diagnostic();
        return ran;
    }
    ran.started = true;
    ran.out = std::move(collected.value().stdout_bytes);
    ran.err = std::move(collected.value().stderr_bytes);
    if (collected.value().status.is_ok()) ran.status = collected.value().status.value();
    return ran;
}

// Runner variables of the outer test environment must not change the runs.
void clear_runner_variables() {
    for (const char* name : {"TEST_THREADS", "TEST_NOCAPTURE", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED",
                             "TEST_ALLOW_UNSTABLE", "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
                             "TEST_BACKTRACE", "__TEST_INVOKE", "__TEST_BENCH_BENCHMARKS", "TERM", "TERMINFO",
                             "TERMINFO_DIRS", "MSYSCON"}) {
        platform::unset_env(name);
    }
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The code a crashed child shows: SIGSEGV on POSIX, an access violation
// (0xC0000005) on Windows.
const std::regex kCrashNote(R"(note: got unexpected return code -(11|1073741819)(\n|$))");

class IsolationE2e : public ::testing::Test {
protected:
    void SetUp() override { clear_runner_variables(); }
    const std::string fixture = ISOLATION_FIXTURE_PATH;
};

TEST_F(IsolationE2e, EveryEndingIsJudgedFromItsChild) {
    for (const char* threads : {"--test-threads=1", "--test-threads=3"}) {
        SCOPED_TRACE(threads);
        Ran ran = run(fixture, {threads});
        ASSERT_TRUE(ran.started) << ran.err;
        EXPECT_EQ(ran.status.code, 101u) << ran.out << ran.err;
        const std::string& out = ran.out;

        for (const char* line : {"test passes ... ok\n", "test fails ... FAILED\n", "test returns_failure ... FAILED\n",
                                 "test crashes ... FAILED\n", "test aborts ... FAILED\n",
                                 "test exits_oddly ... FAILED\n", "test fails_as_expected - should panic ... ok\n",
                                 "test child_env_is_clean ... ok\n"}) {
            EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
        }

        // A crash: the output written before it, the delimiter line, and the
        // crash status as a negative code.
        const std::string crash_block = "---- crashes stdout ----\nabout to crash\n---- crashes stderr ----\n";
        ASSERT_TRUE(contains(out, crash_block)) << out;
        const std::string after_crash = out.substr(out.find(crash_block) + crash_block.size());
        EXPECT_TRUE(std::regex_search(after_crash.substr(0, after_crash.find("\n----")), kCrashNote)) << after_crash;

        // The fail-fast abort is a plain failure: no note.
        EXPECT_TRUE(contains(out, "---- aborts stdout ----\nabout to abort\n---- aborts stderr ----\n\n"))
            << out;

        // A failure signal: the report went to the child's standard error.
        EXPECT_TRUE(contains(out, "---- fails stdout ----\nabout to fail\n---- fails stderr ----\n\nthread 'fails' ("))
            << out;
        EXPECT_TRUE(contains(out, ":\nthis test fails\n")) << out;
        EXPECT_TRUE(contains(out, "---- returns_failure stderr ----\nreturned a failure\n")) << out;
        EXPECT_TRUE(contains(out, "---- exits_oddly stderr ----\nnote: got unexpected return code 3\n")) << out;

        // A passing child's output is not shown.
        EXPECT_FALSE(contains(out, "hello from passes")) << out;
        EXPECT_TRUE(contains(out, "\nfailures:\n    aborts\n    crashes\n    exits_oddly\n    fails\n"
                                  "    returns_failure\n\ntest result: FAILED. 3 passed; 5 failed; 0 ignored; "
                                  "0 measured; 0 filtered out"))
            << out;
    }
}

TEST_F(IsolationE2e, FiltersSelectInTheParentAndTheChildGetsNoArguments) {
    Ran ran = run(fixture, {"crashes"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(ran.status.code, 101u);
    EXPECT_TRUE(contains(ran.out, "\nrunning 1 test\ntest crashes ... FAILED\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 7 filtered out"))
        << ran.out;

    Ran passing = run(fixture, {"passes"});
    EXPECT_EQ(passing.status.code, 0u) << passing.out;
    EXPECT_TRUE(contains(passing.out, "test result: ok. 1 passed; 0 failed")) << passing.out;
}

TEST_F(IsolationE2e, WithoutCaptureChildrenWriteToTheConsole) {
    Ran ran = run(fixture, {"--nocapture", "--test-threads=1", "crashes"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(ran.status.code, 101u);
    EXPECT_TRUE(contains(ran.out, "about to crash\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "---- crashes stdout ----\n---- crashes stderr ----\nnote: got unexpected return code -"))
        << ran.out;
}

TEST_F(IsolationE2e, ChildSideProtocol) {
    // Started as a child: the named test alone, ending with 50 or the abort.
    Ran passed = run(fixture, {}, {{"__TEST_INVOKE", "passes"}});
    EXPECT_EQ(passed.status.code, runner::kChildExitPassed);
    EXPECT_EQ(passed.status.signal, 0);
    EXPECT_EQ(passed.out, "hello from passes\n");

    Ran failed = run(fixture, {}, {{"__TEST_INVOKE", "fails"}});
    EXPECT_TRUE(runner::ended_by_fail_fast_abort(failed.status)) << failed.status.code;
    EXPECT_EQ(failed.out, "about to fail\n");
    EXPECT_TRUE(contains(failed.err, "\nthread 'fails' (")) << failed.err;

    Ran expected = run(fixture, {}, {{"__TEST_INVOKE", "fails_as_expected"}});
    EXPECT_EQ(expected.status.code, runner::kChildExitPassed);

    // Arguments are not looked at in a child.
    Ran with_args = run(fixture, {"--list", "nothing-matches"}, {{"__TEST_INVOKE", "passes"}});
    EXPECT_EQ(with_args.status.code, runner::kChildExitPassed);

    Ran unknown = run(fixture, {}, {{"__TEST_INVOKE", "no_such_test"}});
    EXPECT_EQ(unknown.status.code, 101u);
    EXPECT_EQ(unknown.err, "error: no test named 'no_such_test' in this executable\n");
    EXPECT_EQ(unknown.out, "");
}

class BenchE2e : public ::testing::Test {
protected:
    void SetUp() override { clear_runner_variables(); }
    const std::string fixture = BENCH_FIXTURE_PATH;
};

TEST_F(BenchE2e, BenchModeMeasuresEachBenchmarkInTurn) {
    Ran ran = run(fixture, {"--bench"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(ran.status.code, 101u) << ran.out;
    const std::string& out = ran.out;

    // Benchmark names are padded to the longest name (bench_never_measures).
    EXPECT_TRUE(contains(out, "test plain_test ... ignored\n")) << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"(\ntest bench_sum_1k         \.\.\. bench: +[0-9,]+\.[0-9]{2} ns/iter \(\+/- [0-9,]+\.[0-9]{2}\) = [0-9]+ MB/s\n)")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"(\ntest bench_trivial        \.\.\. bench: +[0-9,]+\.[0-9]{2} ns/iter \(\+/- [0-9,]+\.[0-9]{2}\)\n)")))
        << out;
    EXPECT_TRUE(contains(out, "\ntest bench_never_measures ... bench: " + std::string(10, ' ') + "0.00 ns/iter (+/- 0.00)\n")) << out;
    EXPECT_TRUE(contains(out, "\ntest bench_fails          ... FAILED\n")) << out;
    // The failing benchmark ran on the main thread; its report was captured.
    EXPECT_TRUE(contains(out, "---- bench_fails stdout ----\n\nthread 'main' (")) << out;
    EXPECT_TRUE(contains(out, ":\nbenchmark broke\n")) << out;
    EXPECT_TRUE(contains(out, "test result: FAILED. 0 passed; 1 failed; 1 ignored; 3 measured; 0 filtered out")) << out;
}

TEST_F(BenchE2e, OutsideBenchModeBenchmarksRunOnceAsTests) {
    Ran ran = run(fixture, {"--test-threads=1"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(ran.status.code, 101u);
    for (const char* line : {"test plain_test ... ok\n", "test bench_sum_1k ... ok\n", "test bench_trivial ... ok\n",
                             "test bench_never_measures ... ok\n", "test bench_fails ... FAILED\n"}) {
        EXPECT_TRUE(contains(ran.out, line)) << line << "\n" << ran.out;
    }
    EXPECT_TRUE(contains(ran.out, "test result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"))
        << ran.out;
}

}  // namespace
