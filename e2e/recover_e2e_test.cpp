// End-to-end: --recover on a built suite (recover_fixture.cpp). A test that
// takes its process down, or never ends, fails alone; every other result is
// there, and every report reads as one run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/xml_check.hpp"
#include "build_paths.hpp"

namespace {

struct Ran {
    bool started = false;
    platform::ExitStatus status;
    std::string out;
    std::string err;
    double seconds = 0;
};

Ran run(const std::vector<std::string>& args, const e2e::Env& env = {}) {
    Ran ran;
    const auto start = std::chrono::steady_clock::now();
    platform::Result<platform::Collected> collected =
        platform::run_collect(e2e::launch_of(RECOVER_FIXTURE_PATH, args, env));
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t found = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
    return found;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// How a fault is named.
#ifdef _WIN32
const std::string kSegvText = "0xC0000005 access violation";
#else
const std::string kSegvText = "SIGSEGV (segmentation fault)";
#endif

class RecoverE2e : public ::testing::Test {
protected:
    void SetUp() override { e2e::clear_runner_environment(); }
};

// A sanitizer owns the fault signals: a null access or a stack overflow is
// its report and status 1, not the signal these runs name, so the runs that
// fault are checked in the plain and Windows builds only. Aborts, exits,
// time limits and passing runs are checked under a sanitizer too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_FAULTS_UNDER_SANITIZER() GTEST_SKIP() << "a sanitizer owns the fault signals"
#else
#define SKIP_FAULTS_UNDER_SANITIZER() (void)0
#endif

std::string passing_lines() {
    std::string lines;
    for (int i = 1; i <= 19; ++i) {
        lines += "test pass_";
        if (i < 10) lines += "0";
        lines += std::to_string(i) + " ... ok\n";
    }
    return lines;
}

// One thread: the exact report, as a run without a crash would write it.
TEST_F(RecoverE2e, CrashAmongNineteenGivesTheirResultsAndOneCrash) {
    SKIP_FAULTS_UNDER_SANITIZER();
    const Ran ran = run({"pass_", "crash_segv", "--recover", "--test-threads", "1"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(101u, ran.status.code);
    EXPECT_EQ(0, ran.status.signal);
    const std::string expected = "\nrunning 20 tests\ntest crash_segv ... FAILED\n" + passing_lines() +
                                 "\nfailures:\n\n---- crash_segv stdout ----\n"
                                 "about to crash\n"
                                 "note: crashed: " + kSegvText + "\n\n"
                                 "failures:\n    crash_segv\n\n"
                                 "test result: FAILED. 19 passed; 1 failed; 0 ignored; 0 measured; 10 filtered out; "
                                 "finished in <T>s\n\n";
    EXPECT_EQ(expected, e2e::normalise(ran.out));
    EXPECT_TRUE(contains(ran.err, "test crash_segv crashed: " + kSegvText + "\n")) << ran.err;
}

// Every way a process can die, with several threads: the dying test fails
// with what happened, the nineteen others pass.
TEST_F(RecoverE2e, EveryWayOfDyingIsRecovered) {
    SKIP_FAULTS_UNDER_SANITIZER();
    struct Case {
        std::string test;
        std::string note;
        // Output that comes with the crash only when it was found by running
        // the test alone (a death with no crash record beside other tests).
        std::string when_found_alone;
    };
    const std::vector<Case> cases = {
#ifdef _WIN32
        // What the test captured before it crashed comes with the crash.
        {"crash_segv", "about to crash\nnote: crashed: 0xC0000005 access violation\n", ""},
        // The fail-fast abort passes every handler: no crash record.
        {"crash_abort", "note: crashed: 0xC0000409 fail-fast abort\n", "about to abort\n"},
        // std::terminate ends the process through the same fail-fast abort.
        {"crash_uncaught", "note: crashed: 0xC0000409 fail-fast abort\n", ""},
        {"crash_overflow", "note: crashed: 0xC00000FD stack overflow\n", ""},
#else
        // What the test captured before it crashed comes with the crash.
        {"crash_segv", "about to crash\nnote: crashed: SIGSEGV (segmentation fault)\n", ""},
        {"crash_abort", "about to abort\nnote: crashed: SIGABRT (aborted)\n", ""},
        {"crash_uncaught", "note: crashed: SIGABRT (aborted)\n", ""},
        {"crash_overflow", "note: crashed: SIGSEGV (segmentation fault)\n", ""},
#endif
        {"crash_exit3", "note: crashed: exited with status 3\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        const Ran ran = run({"pass_", c.test, "--recover", "--test-threads", "4"});
        ASSERT_TRUE(ran.started) << ran.err;
        EXPECT_EQ(101u, ran.status.code);
        EXPECT_EQ(19u, count(ran.out, " ... ok\n"));
        EXPECT_TRUE(contains(ran.out, "test " + c.test + " ... FAILED\n")) << ran.out;
        const std::string header = "---- " + c.test + " stdout ----\n";
        EXPECT_TRUE(contains(ran.out, header + c.note) ||
                    (!c.when_found_alone.empty() && contains(ran.out, header + c.when_found_alone + c.note)))
            << ran.out;
        EXPECT_EQ(1u, count(ran.out, "\nrunning 20 tests\n"));
        EXPECT_TRUE(contains(ran.out, "test result: FAILED. 19 passed; 1 failed;")) << ran.out;
    }
}

// A death that leaves no crash record, with another test running beside
// it: each runs again alone, and the one that dies fails with its output so
// far, as a crash found the first time does; the other passes.
TEST_F(RecoverE2e, CrashFoundAloneComesWithItsOutput) {
    const Ran ran = run({"beside_", "--recover", "--test-threads", "2"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(101u, ran.status.code);
    EXPECT_TRUE(contains(ran.out, "test beside_slow ... ok\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "test beside_exit ... FAILED\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "---- beside_exit stdout ----\nabout to exit\nnote: crashed: exited with status 3\n"))
        << ran.out;
    EXPECT_TRUE(contains(ran.out, "test result: FAILED. 1 passed; 1 failed;")) << ran.out;
}

// The JUnit file of a test driver holds one document with every test.
TEST_F(RecoverE2e, DriverJunitFileIsOneDocument) {
    platform::Result<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    const std::string file = dir.value().path() + "/report.xml";
    const Ran ran = run({"pass_", "crash_abort", "--recover"}, {{"XML_OUTPUT_FILE", file}});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(101u, ran.status.code);
    const platform::Result<std::string> text = platform::read_file(file);
    ASSERT_TRUE(text.is_ok());
    const runner::testing::XmlParse parsed = runner::testing::parse_xml(text.value());
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ("testsuites", parsed.root.name);
    ASSERT_EQ(1u, parsed.root.children.size());
    const runner::testing::XmlElement& suite = parsed.root.children.front();
    std::size_t cases = 0;
    std::size_t failures = 0;
    for (const runner::testing::XmlElement& child : suite.children) {
        if (child.name != "testcase") continue;
        ++cases;
        for (const runner::testing::XmlElement& inner : child.children) {
            if (inner.name != "failure") continue;
            ++failures;
            EXPECT_EQ("crash_abort", *child.attribute("name"));
#ifdef _WIN32
            EXPECT_EQ("crashed: 0xC0000409 fail-fast abort", *inner.attribute("message"));
#else
            EXPECT_EQ("crashed: SIGABRT (aborted)", *inner.attribute("message"));
#endif
        }
    }
    EXPECT_EQ(20u, cases);
    EXPECT_EQ(1u, failures);
}

// A thread test that never ends is stopped at its limit: the run ends in
// seconds with every other result.
TEST_F(RecoverE2e, HangingTestTimesOutAndTheRunGoesOn) {
    const Ran ran = run({"pass_", "hang_forever", "--timeout", "1", "--recover", "--test-threads", "4"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(101u, ran.status.code);
    EXPECT_LT(ran.seconds, 30.0);
    EXPECT_EQ(19u, count(ran.out, " ... ok\n"));
    EXPECT_TRUE(contains(ran.out, "---- hang_forever stdout ----\nnote: timed out after 1.00s\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "test result: FAILED. 19 passed; 1 failed;")) << ran.out;
}

// An isolated test past its limit is ended with the process it started:
// the test after it finds that the grandchild has stopped beating while the
// suite still runs.
TEST_F(RecoverE2e, IsolatedTestPastItsLimitEndsWithWhatItStarted) {
    platform::Result<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    const std::string file = platform::join_path(dir.value().path(), "beats");
    const Ran ran =
        run({"grandchild::", "--isolate", "--timeout", "3", "--test-threads", "1"}, {{"BEAT_FILE", file}});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_EQ(101u, ran.status.code);
    // The grandchild was running when the limit came.
    EXPECT_TRUE(contains(ran.out, "---- grandchild::hangs_after_starting_one stdout ----\ngrandchild beats\n"))
        << ran.out;
    EXPECT_TRUE(contains(ran.out, "note: timed out after 3.00s\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "test grandchild::then_beats_no_more ... ok\n")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "test result: FAILED. 2 passed; 1 failed;")) << ran.out;
}

// A passing run under --recover writes the same report as without.
TEST_F(RecoverE2e, PassingRunReportsAsWithout) {
    const Ran plain = run({"pass_", "--test-threads", "1"});
    const Ran recovered = run({"pass_", "--test-threads", "1", "--recover"});
    ASSERT_TRUE(plain.started && recovered.started);
    EXPECT_EQ(0u, plain.status.code);
    EXPECT_EQ(0u, recovered.status.code);
    EXPECT_EQ(e2e::normalise(plain.out), e2e::normalise(recovered.out));
}

// Without --recover the crash still names its test on standard error, and
// the process ends by the same signal as before.
TEST_F(RecoverE2e, CrashWithoutRecoverNamesTheTest) {
    SKIP_FAULTS_UNDER_SANITIZER();
    const Ran ran = run({"crash_segv"});
    ASSERT_TRUE(ran.started) << ran.err;
    EXPECT_TRUE(contains(ran.err, "test crash_segv crashed: " + kSegvText + "\n")) << ran.err;
#ifdef _WIN32
    EXPECT_EQ(0xC0000005u, ran.status.code);
#else
    EXPECT_EQ(11, ran.status.signal);
#endif
    EXPECT_EQ("\nrunning 1 test\n", ran.out);
}

}  // namespace
