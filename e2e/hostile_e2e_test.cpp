// The hostile fixture suite (hostile_fixture.cpp) run end to end: what is on
// standard output and the exit status when tests crash, leave the process,
// write past the capture, start plain threads or hold temporary directories
// while the run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

const std::string kFixture = HOSTILE_FIXTURE_PATH;

const e2e::Env kUnstable = {{"TEST_ALLOW_UNSTABLE", "1"}};

std::vector<std::string> with_args(std::vector<std::string> first, const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Arguments for a serial run in `format` of exactly the named tests.
std::vector<std::string> serial(const std::string& format, const std::vector<std::string>& tests) {
    return with_args({"-Z", "unstable-options", "--format", format, "--test-threads", "1", "--exact"}, tests);
}

// The run's duration in a JSON suite event, which changes from run to run.
std::string without_json_time(const std::string& text) {
    return std::regex_replace(text, std::regex(R"("exec_time": [0-9.e+-]+)"), "\"exec_time\": <T>");
}

bool crashed(int status) { return status != 0 && status != 101 && status != -1; }

class HostileSuite : public ::testing::Test {
protected:
    void SetUp() override { e2e::clear_runner_environment(); }
};

// A temporary folder of the test's own for the suite (TMPDIR, and TMP and
// TEMP on Windows), so that what the suite leaves behind can be seen.
struct ScratchTemp {
    ScratchTemp() {
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        EXPECT_TRUE(made.is_ok());
        if (made.is_ok()) dir.emplace(std::move(made).value());
    }
    e2e::Env env(e2e::Env base = {}) const {
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) base.emplace_back(name, path());
        return base;
    }
    std::string path() const { return dir ? dir->path() : std::string(); }
    std::vector<std::string> left_behind() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path(), ec)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    std::optional<platform::TempDir> dir;
};

bool posix_shell() { return platform::exe_suffix().empty() && platform::is_regular_file("/bin/sh"); }

// Every event reported before a crash is already on standard output: the
// crash gives the runner no chance to flush anything afterwards.
TEST_F(HostileSuite, ACrashKeepsEveryEventReportedBeforeIt) {
    struct Case {
        const char* format;
        std::string out;
    };
    const Case cases[] = {
        {"json",
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a_passes\" }\n"
         "{ \"type\": \"test\", \"name\": \"a_passes\", \"event\": \"ok\" }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"crashes\" }\n"},
        {"pretty", "\nrunning 2 tests\ntest a_passes ... ok\ntest crashes ... "},
        {"terse", "\nrunning 2 tests\n."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        e2e::Ran r = e2e::run(kFixture, serial(c.format, {"a_passes", "crashes"}), kUnstable);
        EXPECT_TRUE(crashed(r.status)) << r.status;
        EXPECT_EQ(r.out, c.out);
    }
}

// A test that exits the process with status 0 must not turn a run into a
// success: the run ends with 101 and says which test was running.
TEST_F(HostileSuite, AnExitFromATestEndsTheRunWithTheFailureStatus) {
    const std::string line = "error: the process was asked to exit while tests were still running: exits_zero\n";
    e2e::Ran json = e2e::run(kFixture, serial("json", {"a_passes", "exits_zero"}), kUnstable);
    EXPECT_EQ(json.status, 101);
    EXPECT_EQ(json.err, line);
    EXPECT_EQ(json.out,
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a_passes\" }\n"
              "{ \"type\": \"test\", \"name\": \"a_passes\", \"event\": \"ok\" }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"exits_zero\" }\n");

    // In parallel, with a failing test beside it: still 101, never 0.
    e2e::Ran parallel = e2e::run(kFixture, {"--test-threads", "4", "--exact", "exits_zero", "fails"});
    EXPECT_EQ(parallel.status, 101);
    EXPECT_NE(parallel.err.find("error: the process was asked to exit while tests were still running: "),
              std::string::npos)
        << parallel.err;
    EXPECT_NE(parallel.err.find("exits_zero"), std::string::npos) << parallel.err;
}

// A test driver learns of such an ending from the premature-exit file: the
// suite creates it when the run starts and removes it only when the run ends
// in order, which an exit from inside a test never reaches.
TEST_F(HostileSuite, AnExitFromATestLeavesThePrematureExitFileBehind) {
    ScratchTemp scratch;
    const std::string marker = platform::join_path(scratch.path(), "premature");
    e2e::Ran exited = e2e::run(kFixture, {"--test-threads", "1", "--exact", "a_passes", "exits_zero"},
                               {{"TEST_PREMATURE_EXIT_FILE", marker}});
    EXPECT_EQ(exited.status, 101) << exited.err;
    EXPECT_TRUE(platform::path_exists(marker));

    // The same suite ending in order, failed or not, removes it.
    const std::string orderly = platform::join_path(scratch.path(), "orderly");
    e2e::Ran failed = e2e::run(kFixture, {"--test-threads", "1", "--exact", "a_passes", "fails"},
                               {{"TEST_PREMATURE_EXIT_FILE", orderly}});
    EXPECT_EQ(failed.status, 101) << failed.err;
    EXPECT_FALSE(platform::path_exists(orderly));
}

// A failed run ends the process normally (exit handlers and static
// destructors run: coverage data, leak checkers), unless a test's worker is
// still running; then it ends at once.
TEST_F(HostileSuite, AFailedRunEndsNormallyUnlessWorkersAreLeftBehind) {
    const e2e::Env marked = {{"HOSTILE_ATEXIT", "1"}, {"TEST_ALLOW_UNSTABLE", "1"}};
    const std::string marker = "hostile: atexit ran\n";

    e2e::Ran failed = e2e::run(kFixture, {"--exact", "fails"}, marked);
    EXPECT_EQ(failed.status, 101);
    EXPECT_EQ(failed.err, marker);
    EXPECT_NE(failed.out.find("test fails ... FAILED\n"), std::string::npos) << failed.out;

    // A failure outside any test (a malformed variable) ends normally too.
    e2e::Env bad_threads = marked;
    bad_threads.emplace_back("TEST_THREADS", "none");
    e2e::Ran fatal = e2e::run(kFixture, {"--exact", "a_passes"}, bad_threads);
    EXPECT_EQ(fatal.status, 101);
    EXPECT_NE(fatal.err.find("TEST_THREADS is `none`"), std::string::npos) << fatal.err;
    EXPECT_EQ(fatal.err.substr(fatal.err.size() - marker.size()), marker) << fatal.err;

    // Fail-fast stops while holds_temp_dir is still running: no exit work.
    e2e::Ran fast = e2e::run(kFixture,
                             {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--exact",
                              "fails_once_temp_dir_held", "holds_temp_dir"},
                             marked);
    EXPECT_EQ(fast.status, 101);
    EXPECT_EQ(fast.err.find("atexit ran"), std::string::npos) << fast.err;
    EXPECT_NE(fast.out.find("test fails_once_temp_dir_held ... FAILED\n"), std::string::npos) << fast.out;
}

// Output that bypasses the capture (printf, a raw write, a child with
// inherited streams) goes to standard error while a machine-readable report
// is written, so the report stays exactly itself.
TEST_F(HostileSuite, OutputPastTheCaptureStaysOutOfMachineReadableReports) {
    e2e::Ran json = e2e::run(kFixture, serial("json", {"writes_past_capture"}), kUnstable);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(without_json_time(json.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"writes_past_capture\" }\n"
              "{ \"type\": \"test\", \"name\": \"writes_past_capture\", \"event\": \"ok\" }\n"
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
              "\"measured\": 0, \"filtered_out\": 14, \"exec_time\": <T> }\n");
    EXPECT_EQ(json.err, "printf line\nfwrite line\nchild line\n");

    e2e::Ran junit = e2e::run(kFixture, serial("junit", {"writes_past_capture"}), kUnstable);
    EXPECT_EQ(junit.status, 0) << junit.err;
    EXPECT_EQ(junit.out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" "
              "id=\"0\" errors=\"0\" failures=\"0\" tests=\"1\" skipped=\"0\" ><testcase classname=\"integration\" "
              "name=\"writes_past_capture\" time=\"0\"/><system-out/><system-err/></testsuite></testsuites>\n");
    EXPECT_EQ(junit.err, "printf line\nfwrite line\nchild line\n");

    // The human-readable reports are the console's: there the same output
    // stays on standard output.
    e2e::Ran pretty = e2e::run(kFixture, serial("pretty", {"writes_past_capture"}), kUnstable);
    EXPECT_NE(pretty.out.find("printf line\n"), std::string::npos) << pretty.out;
    EXPECT_EQ(pretty.err, "");
}

// Threads a test starts with std::thread / std::jthread inherit its capture:
// their output is the test's, not a stray line in the report.
TEST_F(HostileSuite, PlainThreadsWriteIntoTheTestsCapturedOutput) {
    e2e::Ran pretty = e2e::run(kFixture, {"--show-output", "--exact", "plain_threads_print"});
    EXPECT_EQ(pretty.status, 0);
    EXPECT_EQ(pretty.err, "");
    EXPECT_EQ(e2e::normalise(pretty.out),
              "\nrunning 1 test\n"
              "test plain_threads_print ... ok\n"
              "\nsuccesses:\n"
              "\n"
              "---- plain_threads_print stdout ----\n"
              "std::thread via cout\n"
              "std::thread via print_out\n"
              "std::jthread via cout\n"
              "\n"
              "\nsuccesses:\n"
              "    plain_threads_print\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 14 filtered out; finished in <T>s\n\n");

    e2e::Ran json = e2e::run(kFixture, serial("json", {"plain_threads_print"}), kUnstable);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(without_json_time(json.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"plain_threads_print\" }\n"
              "{ \"type\": \"test\", \"name\": \"plain_threads_print\", \"event\": \"ok\" }\n"
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
              "\"measured\": 0, \"filtered_out\": 14, \"exec_time\": <T> }\n");
}

// Temporary directories of tests still running when the process ends are
// removed on every path out.
TEST_F(HostileSuite, FailFastWithTestsStillRunningLeavesNoTemporaryDirectory) {
    const ScratchTemp scratch;
    e2e::Ran fast = e2e::run(kFixture,
                             {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--exact",
                              "fails_once_temp_dir_held", "holds_temp_dir"},
                             scratch.env(kUnstable));
    EXPECT_EQ(fast.status, 101);
    EXPECT_NE(fast.out.find("test fails_once_temp_dir_held ... FAILED\n"), std::string::npos) << fast.out;
    EXPECT_EQ(scratch.left_behind(), std::vector<std::string>{});
}

TEST_F(HostileSuite, AnUnwritableLogFileLeavesNoTemporaryDirectory) {
    if (!posix_shell() || !platform::path_exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    const ScratchTemp scratch;
    e2e::Ran ran = e2e::run(
        kFixture, {"--logfile", "/dev/full", "--test-threads", "2", "--exact", "fails_once_temp_dir_held", "holds_temp_dir"},
        scratch.env());
    EXPECT_EQ(ran.status, 101);
    EXPECT_NE(ran.err.find("error: io error when listing tests: "), std::string::npos) << ran.err;
    EXPECT_EQ(scratch.left_behind(), std::vector<std::string>{});
}

TEST_F(HostileSuite, EndingSignalsLeaveNoTemporaryDirectory) {
    if (!posix_shell()) GTEST_SKIP() << "needs a POSIX shell to send the signal";
    // The suite runs in the background; once its test holds a directory,
    // the signal arrives; the shell reports how the suite ended.
    const std::string script =
        "\"$0\" --exact holds_temp_dir > /dev/null & pid=$!\n"
        "i=0\n"
        "while [ -z \"$(ls -A \"$TMPDIR\")\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
        "kill -$1 $pid\n"
        "wait $pid\n"
        "echo \"status $?\"\n";
    // (A background job of a shell without job control ignores SIGINT; the
    // platform tests cover SIGINT on a child started directly.)
    for (const char* signal : {"TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        const ScratchTemp scratch;
        e2e::Ran ran = e2e::run("/bin/sh", {"-c", script, kFixture, signal}, scratch.env());
        // Ended by the signal itself: 128 + 15 (TERM) or 128 + 1 (HUP).
        EXPECT_EQ(ran.out, std::string(signal) == "TERM" ? "status 143\n" : "status 129\n") << ran.err;
        EXPECT_EQ(scratch.left_behind(), std::vector<std::string>{});
    }
}

// A helper started through runner::start_thread from a plain std::thread
// belongs to the test all the same: its failure fails the test, captured or
// not, though nobody joins it.
TEST_F(HostileSuite, AHelperStartedFromAPlainThreadFailsItsTest) {
    for (const bool captured : {true, false}) {
        SCOPED_TRACE(captured ? "captured" : "--nocapture");
        std::vector<std::string> args = {"--test-threads", "1", "--exact", "helper_from_plain_thread"};
        if (!captured) args.insert(args.begin(), "--nocapture");
        e2e::Ran r = e2e::run(kFixture, args);
        EXPECT_EQ(r.status, 101) << r.out << r.err;
        EXPECT_NE(r.out.find("test helper_from_plain_thread ... FAILED\n"), std::string::npos) << r.out;
        EXPECT_NE((r.out + r.err).find("lost helper"), std::string::npos) << r.out << r.err;
    }
}

// Bytes printed before main without a line end are stray output like any
// other: on standard error, never in front of the JSON stream, whether it
// lists (test discovery reads it) or runs.
TEST_F(HostileSuite, OutputHeldFromBeforeMainStaysOutOfTheJsonStream) {
    const e2e::Env early = {{"HOSTILE_EARLY", "1"}, {"TEST_ALLOW_UNSTABLE", "1"}};
    e2e::Ran listed = e2e::run(kFixture, {"-Z", "unstable-options", "--list", "--format", "json", "--exact", "a_passes"},
                               early);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind("{ ", 0), 0u) << listed.out;
    EXPECT_EQ(listed.out.find("libfoo"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err, "libfoo initialised. ");

    e2e::Ran ran = e2e::run(kFixture, serial("json", {"a_passes"}), early);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(without_json_time(ran.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"a_passes\" }\n"
              "{ \"type\": \"test\", \"name\": \"a_passes\", \"event\": \"ok\" }\n"
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
              "\"measured\": 0, \"filtered_out\": 14, \"exec_time\": <T> }\n");
    EXPECT_EQ(ran.err, "libfoo initialised. ");
}

// Nothing follows the last line of a machine-readable report: a detached
// thread writing while the process exits writes to standard error.
TEST_F(HostileSuite, NothingFollowsAMachineReadableReport) {
    e2e::Ran json = e2e::run(kFixture, serial("json", {"late_writer"}), kUnstable);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(without_json_time(json.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"late_writer\" }\n"
              "{ \"type\": \"test\", \"name\": \"late_writer\", \"event\": \"ok\" }\n"
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
              "\"measured\": 0, \"filtered_out\": 14, \"exec_time\": <T> }\n");
    EXPECT_EQ(json.err, "late line\n");

    e2e::Ran junit = e2e::run(kFixture, serial("junit", {"late_writer"}), kUnstable);
    EXPECT_EQ(junit.status, 0) << junit.err;
    EXPECT_EQ(junit.out.find("late line"), std::string::npos) << junit.out;
    EXPECT_EQ(junit.out.substr(junit.out.size() - std::string("</testsuites>\n").size()), "</testsuites>\n");
    EXPECT_EQ(junit.err, "late line\n");
}

// A worker thread started by one test and reused by a later one is no
// longer under the first test once it has ended: when it brings the process
// down during the later test, the first test's output is not shown again as
// if it were the failing thread's.
TEST_F(HostileSuite, AReusedWorkerDoesNotBringBackAnEndedTestsOutput) {
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1", "--exact", "pool_a_starts_pool", "pool_b_ends_in_pool"});
    EXPECT_TRUE(crashed(r.status)) << r.status;
    EXPECT_NE(r.out.find("test pool_a_starts_pool ... ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pool: work of a"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("std::terminate was called without an active exception"), std::string::npos) << r.err;
}

// Each test starts with the standard streams in a good state and captured,
// whatever the tests before it did to them.
TEST_F(HostileSuite, EachTestStartsWithGoodCapturedStreams) {
    const std::string section = "---- streams_c_cout_after stdout ----\ncout captured\n";
    for (const char* breaker : {"streams_a_sync_off", "streams_b_badbit"}) {
        SCOPED_TRACE(breaker);
        e2e::Ran r = e2e::run(kFixture,
                              {"--show-output", "--test-threads", "1", "--exact", breaker, "streams_c_cout_after"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(section), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("cout captured"), r.out.find(section) + section.find("cout captured")) << r.out;
    }
}

// With standard error closed, the machine-readable reports are written all
// the same; stray output then goes nowhere.
TEST_F(HostileSuite, MachineReadableReportsNeedNoStandardError) {
    if (!posix_shell()) GTEST_SKIP() << "needs a POSIX shell to close standard error";
    const std::string script = "\"$0\" \"$@\" 2>&-; echo \"status $?\"";
    e2e::Ran json = e2e::run("/bin/sh", with_args({"-c", script, kFixture}, serial("json", {"writes_past_capture"})),
                             kUnstable);
    EXPECT_EQ(without_json_time(json.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"writes_past_capture\" }\n"
              "{ \"type\": \"test\", \"name\": \"writes_past_capture\", \"event\": \"ok\" }\n"
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
              "\"measured\": 0, \"filtered_out\": 14, \"exec_time\": <T> }\n"
              "status 0\n");

    e2e::Ran junit = e2e::run("/bin/sh", with_args({"-c", script, kFixture}, serial("junit", {"a_passes"})),
                              kUnstable);
    EXPECT_EQ(junit.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>", 0), 0u) << junit.out;
    EXPECT_NE(junit.out.find("</testsuites>\nstatus 0\n"), std::string::npos) << junit.out;
}

// With standard output closed, a log file must not take its place: the
// console report fails (status 101) instead of landing in the log.
TEST_F(HostileSuite, ALogFileNeverBecomesAClosedStandardOutput) {
    if (!posix_shell()) GTEST_SKIP() << "needs a POSIX shell to close standard output";
    const ScratchTemp scratch;
    const std::string log = platform::join_path(scratch.path(), "run.log");
    e2e::Ran r = e2e::run("/bin/sh", {"-c", "\"$0\" --logfile \"$1\" --exact a_passes >&-; echo \"status $?\" >&2",
                                      kFixture, log});
    EXPECT_NE(r.err.find("error: io error when listing tests: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("status 101\n"), std::string::npos) << r.err;
    platform::Result<std::string> logged = platform::read_file(log);
    ASSERT_TRUE(logged.is_ok());
    EXPECT_EQ(logged.value().find("running"), std::string::npos) << logged.value();
}

}  // namespace
