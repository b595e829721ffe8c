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
#include "build_paths.hpp"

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

TEST_F(IsolationE2e, AFailureOutsideATestEndsWithStatus101AndItsReport) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        const char* message;
    };
    const Case cases[] = {
        {"malformed TEST_THREADS", {}, {{"TEST_THREADS", "many"}}, "TEST_THREADS is `many`, should be a positive integer."},
        {"malformed TEST_SHUFFLE_SEED",
         {"-Z", "unstable-options"},
         {{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_SHUFFLE_SEED", "x"}},
         "TEST_SHUFFLE_SEED is `x`, should be a number."},
        {"owned test under isolation", {}, {{"ISOLATION_FIXTURE_OWNED", "1"}}, "Cannot run dynamic test fn out-of-process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ran ran = run(fixture, c.args, c.env);
        ASSERT_TRUE(ran.started) << ran.err;
        EXPECT_EQ(ran.status.signal, 0);
        EXPECT_EQ(ran.status.code, 101u) << ran.err;
        EXPECT_TRUE(contains(ran.err, "panicked at ")) << ran.err;
        EXPECT_TRUE(contains(ran.err, c.message)) << ran.err;
        // Nothing but the failure report: no word from the C++ runtime.
        EXPECT_FALSE(contains(ran.err, "terminate called")) << ran.err;
    }
}

// Started by a bare name found on PATH, the suite must still start itself
// for each child, not whatever a path search for that name finds in the
// suite's own environment.
TEST_F(IsolationE2e, ChildrenAreTheRunningExecutableWhateverTheFirstArgumentNames) {
    if (!platform::exe_suffix().empty() || !platform::is_regular_file("/bin/sh")) {
        GTEST_SKIP() << "needs a POSIX path search and shell";
    }
    platform::Result<platform::TempDir> decoy_dir = platform::TempDir::create();
    ASSERT_TRUE(decoy_dir.is_ok());
    const std::string name = "isolation_fixture";
    const std::string decoy = platform::join_path(decoy_dir.value().path(), name);
    ASSERT_TRUE(platform::write_file(decoy, "#!/bin/sh\necho decoy started\nexit 0\n").is_ok());
    ASSERT_EQ(run("/bin/sh", {"-c", "chmod +x \"$0\"", decoy}).status.code, 0u);

    // This process finds the real suite by its bare name; the suite itself
    // sees a PATH where the name is the decoy.
    const std::string real_dir = fixture.substr(0, fixture.rfind('/'));
    const std::optional<std::string> saved_path = platform::get_env("PATH");
    platform::set_env("PATH", real_dir);
    Ran ran = run(name, {"--test-threads=1", "--exact", "passes"}, {{"PATH", decoy_dir.value().path()}});
    if (saved_path) platform::set_env("PATH", *saved_path);
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(ran.status.code, 0u) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.out, "test passes ... ok\n")) << ran.out;
    EXPECT_FALSE(contains(ran.out, "decoy started")) << ran.out;
}

// A child must not outlive the suite: after SIGTERM to the suite, the child
// running its test is gone too.
TEST_F(IsolationE2e, ChildrenEndWithTheSuite) {
    if (!platform::exe_suffix().empty() || !platform::is_regular_file("/bin/sh") ||
        !platform::path_exists("/proc/self/stat")) {
        GTEST_SKIP() << "needs a POSIX shell and /proc";
    }
    // The suite runs in the background; once its child exists, the suite
    // gets SIGTERM; then the child's state is looked up (a zombie, Z, is
    // dead: nobody may be left to reap it).
    const std::string script =
        "\"$0\" --exact hangs > /dev/null 2>&1 & pid=$!\n"
        "i=0; child=''\n"
        "while [ -z \"$child\" ] && [ $i -lt 1000 ]; do\n"
        "  child=$(cat /proc/$pid/task/*/children 2>/dev/null | tr -d ' ')\n"
        "  [ -z \"$child\" ] && sleep 0.01; i=$((i+1))\n"
        "done\n"
        "[ -z \"$child\" ] && { echo 'no child'; kill -KILL $pid; exit 1; }\n"
        "kill -TERM $pid; wait $pid\n"
        "alive() { s=$(cut -d' ' -f3 /proc/$child/stat 2>/dev/null); [ -n \"$s\" ] && [ \"$s\" != Z ]; }\n"
        "i=0; while alive && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
        "if alive; then echo 'child alive'; kill -KILL $child; else echo 'child gone'; fi\n";
    Ran ran = run("/bin/sh", {"-c", script, fixture}, {{"ISOLATION_FIXTURE_HANG", "1"}});
    EXPECT_EQ(ran.out, "child gone\n") << ran.err;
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
