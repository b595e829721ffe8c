/*
 * Tests the child-process runner at two levels. The pure judges and text helpers are driven
 * through tables of exit statuses, stream contents and skip notes. run_test_in_child is run end to
 * end against a child_fixture executable built beside this test program, whose behaviour depends
 * on the test name it receives. The run_in_child helper wraps one call with a fresh channel and
 * reads the record back at once, because run_test_in_child sends before it returns. Later tests
 * cover the fallback, the default program choice, a closed channel, and many concurrent children
 * leaving no handles open.
 */
#include "run/subprocess.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "model/model.hpp"
#include "platform/platform.hpp"
#include "platform/testing/platform_testing.hpp"
#include "run/channel.hpp"

namespace runner {
namespace {

// Integration is the default kind, so time-limit cases use the integration bounds unless a kind is
// passed.
TestDescriptor descriptor_named(const char* name, TestKind kind = TestKind::Integration) {
    TestDescriptor d;
    d.name = CaseName::static_name(name);
    d.kind = kind;
    return d;
}

// Builds a normal exit: the given code with no signal.
platform::ExitStatus exited(std::uint32_t code) { return platform::ExitStatus{code, 0}; }
// A killed child carries the shell-style code 128 + signal as well. The judges look at the signal
// first, so this code must never decide the result.
platform::ExitStatus killed(int signal) {
    return platform::ExitStatus{static_cast<std::uint32_t>(128 + signal), signal};
}

// The stand-in child executable, built beside this test program.
std::string fixture_path() {
    // The fixture is found next to this test program's own executable, so the tests do not depend
    // on the working directory.
    platform::Result<std::string> exe = platform::current_exe_path();
    EXPECT_TRUE(exe.is_ok());
    const std::string dir = std::filesystem::path(exe.value()).parent_path().string();
    return platform::join_path(dir, "child_fixture" + std::string(platform::exe_suffix()));
}

// No fallback, so a fixture that cannot be started shows up as a spawn failure.
ChildProgram fixture_program() { return ChildProgram{fixture_path(), std::nullopt}; }

// The run_test_in_child flags these tests vary. By default output is captured and nothing is
// timed, limited or benchmarked.
struct ChildCall {
    bool capture = true;
    bool timed = false;
    std::optional<TimeLimits> limits;
    bool bench_mode = false;
};

// The id 7 default lets tests that care, such as one using 42, check that the id is passed through
// unchanged.
FinishedTest run_in_child(const char* name, const ChildProgram& program, ChildCall call = {},
                          TestNumber id = 7) {
    auto [sender, receiver] = Channel<FinishedTest>::make();
    run_test_in_child(id, descriptor_named(name), call.capture, call.timed, sender, call.limits, call.bench_mode,
                      program);
    // A zero wait is enough because the record was sent on this thread before run_test_in_child
    // returned.
    std::optional<FinishedTest> finished = receiver.recv_timeout(std::chrono::seconds(0));
    EXPECT_TRUE(finished.has_value()) << "run_test_in_child sent nothing";
    return finished.value_or(FinishedTest{});
}

// Mirrors the delimiter line that assemble_child_output writes between the two streams.
std::string delimiter(const std::string& name) { return "---- " + name + " stderr ----\n"; }

// ---------------------------------------------------------------------------
// classify_exit_status
// ---------------------------------------------------------------------------

struct StatusCase {
    const char* what;
    platform::ExitStatus status;
    TestOutcome::Kind kind;
    std::string message;
};

TEST(ClassifyExitStatus, JudgesEveryKindOfEnding) {
    // Covers passing, skipping, the signed 32-bit reading at its extremes, both fail-fast forms,
    // and signals against exit codes that share their numbers.
    const std::vector<StatusCase> cases = {
        {"passed", exited(50), TestOutcome::Kind::Ok, ""},
        {"skipped", exited(52), TestOutcome::Kind::Ignored, ""},
        {"a signal is never a skip", killed(52), TestOutcome::Kind::FailedMessage,
         "got unexpected return code -52"},
        {"zero is not special", exited(0), TestOutcome::Kind::FailedMessage, "got unexpected return code 0"},
        {"runner failure status", exited(101), TestOutcome::Kind::FailedMessage, "got unexpected return code 101"},
        {"fail-fast abort (Windows)", exited(0xC0000409), TestOutcome::Kind::Failed, ""},
        {"access violation reads negative", exited(0xC0000005), TestOutcome::Kind::FailedMessage,
         "got unexpected return code -1073741819"},
        {"all bits set", exited(0xFFFFFFFF), TestOutcome::Kind::FailedMessage, "got unexpected return code -1"},
        {"lowest signed value", exited(0x80000000), TestOutcome::Kind::FailedMessage,
         "got unexpected return code -2147483648"},
        {"largest positive value", exited(0x7FFFFFFF), TestOutcome::Kind::FailedMessage,
         "got unexpected return code 2147483647"},
        {"abort signal (POSIX fail-fast)", killed(SIGABRT), TestOutcome::Kind::Failed, ""},
        {"segmentation fault", killed(SIGSEGV), TestOutcome::Kind::FailedMessage,
         "got unexpected return code -" + std::to_string(SIGSEGV)},
        {"an exit code that only looks like a signal", exited(128 + SIGABRT), TestOutcome::Kind::FailedMessage,
         "got unexpected return code " + std::to_string(128 + SIGABRT)},
    };
    // SCOPED_TRACE names the failing row, since all the rows share one loop.
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestOutcome outcome = classify_exit_status(descriptor_named("t"), c.status, std::nullopt, std::nullopt);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message, c.message);
    }
}

// Checks that only a passing child is judged against the limit, and only when the limits are
// enforced and a time was measured.
TEST(ClassifyExitStatus, PassingChildIsJudgedAgainstEnforcedTimeLimits) {
    TimeLimits enforced;
    enforced.integration = TimeBounds{Duration::from_millis(100), Duration::from_millis(200)};
    enforced.fail_on_critical = true;
    // This copy has the same bounds but does not fail on the critical time, which separates
    // enforcement from reporting.
    TimeLimits reported = enforced;
    reported.fail_on_critical = false;
    // Hitting the critical time exactly counts as too slow, while one millisecond less passes.
    const Duration slow = Duration::from_millis(200);  // exactly the critical time
    const Duration fast = Duration::from_millis(199);

    struct Case {
        const char* what;
        platform::ExitStatus status;
        std::optional<TimeLimits> limits;
        std::optional<Duration> exec_time;
        TestOutcome::Kind kind;
    };
    // Rows with an abort or an unexpected code show that the time limit never replaces those
    // results.
    const std::vector<Case> cases = {
        {"at the critical time", exited(50), enforced, slow, TestOutcome::Kind::TimeLimitFailed},
        {"just under it", exited(50), enforced, fast, TestOutcome::Kind::Ok},
        {"limits only reported", exited(50), reported, slow, TestOutcome::Kind::Ok},
        {"no time measured", exited(50), enforced, std::nullopt, TestOutcome::Kind::Ok},
        {"no limits", exited(50), std::nullopt, slow, TestOutcome::Kind::Ok},
        {"abort wins over the time limit", exited(0xC0000409), enforced, slow, TestOutcome::Kind::Failed},
        {"abort signal wins too", killed(SIGABRT), enforced, slow, TestOutcome::Kind::Failed},
        {"unexpected status keeps its message", exited(101), enforced, slow, TestOutcome::Kind::FailedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify_exit_status(descriptor_named("t"), c.status, c.limits, c.exec_time).kind, c.kind);
    }

    // The limit is the one of the test's own kind.
    EXPECT_EQ(classify_exit_status(descriptor_named("u", TestKind::Unit), exited(50), enforced, slow).kind,
              TestOutcome::Kind::TimeLimitFailed);  // the unit default (100 ms) is lower
    // The unit kind's own bound decides here: 200 ms fails and 99 ms passes under the same limits.
    EXPECT_EQ(classify_exit_status(descriptor_named("u", TestKind::Unit), exited(50), enforced,
                                   Duration::from_millis(99))
                  .kind,
              TestOutcome::Kind::Ok);
}

// ---------------------------------------------------------------------------
// Output assembly and the spawn message
// ---------------------------------------------------------------------------

TEST(ClassifyProcessEnding, PassesOnlyTheExpectedEnding) {
    using K = ProcessEnding::Kind;
    struct Case {
        K kind;
        int code;
        platform::ExitStatus status;
        TestOutcome::Kind outcome;
        const char* message;
    };
    // How abort() and a segmentation fault end a child here.
    const bool kIsWindows = platform::path_separator() == '\\';
    // The Windows row uses exit status 3 for abort(). The POSIX row uses SIGABRT, 6, with its
    // shell code 134.
    const platform::ExitStatus aborted = kIsWindows ? platform::ExitStatus{3, 0} : platform::ExitStatus{128 + 6, 6};
    const platform::ExitStatus segfault = kIsWindows ? platform::ExitStatus{0xC0000005, 0} : platform::ExitStatus{139, 11};
    // Each row gives the expected kind and code, the actual status, and the outcome and message
    // classify_process_ending must produce.
    const Case cases[] = {
        {K::Abort, 0, aborted, TestOutcome::Kind::Ok, ""},
        {K::Abort, 0, {0, 0}, TestOutcome::Kind::FailedMessage, "expected the process to abort, but got return code 0"},
        {K::Exit, 3, {3, 0}, TestOutcome::Kind::Ok, ""},
        {K::Exit, 4, {3, 0}, TestOutcome::Kind::FailedMessage,
         "expected the process to exit with status 4, but got return code 3"},
        {K::Exit, 0, {0, 0}, TestOutcome::Kind::Ok, ""},
        {K::Any, 0, {7, 0}, TestOutcome::Kind::Ok, ""},
        {K::Any, 0, segfault, TestOutcome::Kind::Ok, ""},
        {K::Any, 0, aborted, TestOutcome::Kind::Ok, ""},
        // Returning or failing a check is never the expected ending.
        {K::Any, 0, {kChildExitPassed, 0}, TestOutcome::Kind::FailedMessage,
         "the test returned instead of ending its process"},
        {K::Abort, 0, {kChildExitCheckFailed, 0}, TestOutcome::Kind::Failed, ""},
        {K::Exit, 50, {kChildExitPassed, 0}, TestOutcome::Kind::FailedMessage,
         "the test returned instead of ending its process"},
    };
    for (const Case& c : cases) {
        // The trace shows the kind number and the status code, since the rows have no names.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.status.code));
        TestDescriptor descriptor;
        descriptor.expected_ending = ProcessEnding{c.kind, c.code};
        const TestOutcome outcome = classify_process_ending(descriptor, c.status);
        EXPECT_EQ(outcome.kind, c.outcome);
        EXPECT_EQ(outcome.message, c.message);
    }
}

// Checks where a line feed is added before the delimiter and that the bytes pass through
// unchanged.
TEST(AssembleChildOutput, JoinsStreamsAroundTheDelimiterLine) {
    struct Case {
        std::string out, err, expected;
    };
    const std::string d = delimiter("suite::case");
    // A lone carriage return still gets a line feed, and embedded NUL bytes are kept. Both show
    // that the streams are handled as raw bytes, not C strings.
    const std::vector<Case> cases = {
        {"a", "b", "a\n" + d + "b"},
        {"", "b", d + "b"},
        {"a\n", "b", "a\n" + d + "b"},
        {"a\n\n", "", "a\n\n" + d},
        {"", "", d},
        {"a\r", "", "a\r\n" + d},
        {std::string("x\0y", 3), std::string("\0", 1), std::string("x\0y\n", 4) + d + std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assemble_child_output(c.out, c.err, "suite::case"), c.expected);
    }
}

// The message is checked against the error's own diagnostic, so the test does not depend on how
// the platform words it.
TEST(SpawnFailureText, NamesProgramAndError) {
    platform::Error error = platform::Error::custom(platform::ErrorKind::NotFound, "no such file", "/x/y");
    EXPECT_EQ(spawn_failure_text("/x/y", error),
              "Failed to spawn /x/y as child for test: " + error.diagnostic());
}

// ---------------------------------------------------------------------------
// run_test_in_child against the stand-in child
// ---------------------------------------------------------------------------

TEST(RunTestInChild, PassingChildGivesItsStreamsAroundTheDelimiter) {
    // The fixture's pass_ab test writes "a" to stdout and "b" to stderr.
    FinishedTest f = run_in_child("pass_ab", fixture_program(), {}, 42);
    EXPECT_EQ(f.test_id, 42u);
    EXPECT_EQ(f.descriptor.name.text(), "pass_ab");
    EXPECT_EQ(f.descriptor.kind, TestKind::Integration);
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(f.stdout_bytes, "a\n" + delimiter("pass_ab") + "b");
    // The call was not timed, so no execution time is recorded.
    EXPECT_FALSE(f.exec_time.has_value());
}

TEST(RunTestInChild, OutputShapes) {
    // With empty stdout, the output starts directly with the delimiter and no line feed is added.
    EXPECT_EQ(run_in_child("err_only", fixture_program()).stdout_bytes, delimiter("err_only") + "e");
    EXPECT_EQ(run_in_child("silent", fixture_program()).stdout_bytes, delimiter("silent"));
    // A child whose output already ends with a line feed gets no second one
    // (a text-mode stream may have written CR LF).
    const std::string out = run_in_child("pass_newline", fixture_program()).stdout_bytes;
    // Only the start and the end are checked, plus the absence of a doubled line feed, so a CR LF
    // written by a text-mode stream still passes.
    EXPECT_EQ(out.rfind("line", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("\n" + delimiter("pass_newline"))) << out;
    EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
}

TEST(RunTestInChild, ChildGetsNoArgumentsEmptyStdinAndTheBenchFlagOnlyInBenchMode) {
    // The fixture reports its argument count, the bench variable and the bytes it read from stdin.
    // This confirms that no options reach the child and that stdin is empty.
    EXPECT_EQ(run_in_child("report", fixture_program()).stdout_bytes,
              "args=0;bench=unset;stdin=0\n" + delimiter("report"));
    ChildCall bench;
    bench.bench_mode = true;
    EXPECT_EQ(run_in_child("report", fixture_program(), bench).stdout_bytes,
              "args=0;bench=1;stdin=0\n" + delimiter("report"));
}

TEST(RunTestInChild, UnexpectedStatusesAreReportedWithTheirCode) {
    // Exit code 0 is not a pass here; only status 50 is.
    FinishedTest zero = run_in_child("exit_0", fixture_program());
    EXPECT_EQ(zero.outcome.kind, TestOutcome::Kind::FailedMessage);
    EXPECT_EQ(zero.outcome.message, "got unexpected return code 0");
    FinishedTest hundred_one = run_in_child("exit_101", fixture_program());
    EXPECT_EQ(hundred_one.outcome.message, "got unexpected return code 101");
}

TEST(RunTestInChild, FailFastAbortIsFailedWithItsOutput) {
    // The output written before the abort comes after the delimiter, so it was written to standard
    // error.
    FinishedTest f = run_in_child("abort", fixture_program());
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_EQ(f.stdout_bytes.rfind(delimiter("abort") + "aborting", 0), 0u) << f.stdout_bytes;
}

TEST(RunTestInChild, CrashingChildIsFailedWithANegativeCodeAndKeepsItsOutput) {
    // Only the sign of the code is checked, since the crash status or signal differs between
    // platforms.
    FinishedTest f = run_in_child("crash", fixture_program());
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::FailedMessage);
    EXPECT_EQ(f.outcome.message.rfind("got unexpected return code -", 0), 0u) << f.outcome.message;
    EXPECT_EQ(f.stdout_bytes.rfind("before crash\n" + delimiter("crash"), 0), 0u) << f.stdout_bytes;
}

TEST(RunTestInChild, HugeOutputOnBothStreamsIsDrainedWithoutDeadlock) {
    FinishedTest f = run_in_child("flood", fixture_program());
    ASSERT_EQ(f.outcome.kind, TestOutcome::Kind::Ok) << f.outcome.message;
    // 4 MiB on each stream is sized to exceed a pipe buffer, so reading one stream at a time would
    // block the child on the other.
    const std::size_t size = 4 * 1024 * 1024;
    std::string pattern(size, '\0');
    for (std::size_t i = 0; i < size; ++i) pattern[i] = static_cast<char>('a' + i % 26);
    // The +1 is the line feed added after stdout, because the letter pattern does not end with
    // one.
    ASSERT_EQ(f.stdout_bytes.size(), 2 * size + 1 + delimiter("flood").size());
    EXPECT_TRUE(f.stdout_bytes == pattern + "\n" + delimiter("flood") + pattern);
}

TEST(RunTestInChild, WithoutCaptureTheOutputIsTheDelimiterAlone) {
    ChildCall call;
    call.capture = false;
    // Nothing is piped, so whatever the child writes goes to this process's own streams and only
    // the delimiter is recorded.
    FinishedTest f = run_in_child("silent", fixture_program(), call);
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(f.stdout_bytes, delimiter("silent"));
}

TEST(RunTestInChild, TimedRunMeasuresTheChildAndAppliesTimeLimits) {
    ChildCall call;
    call.timed = true;
    call.limits = TimeLimits{};  // integration: 1 s critical, not enforced
    FinishedTest f = run_in_child("sleep", fixture_program(), call);
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok);
    ASSERT_TRUE(f.exec_time.has_value());
    EXPECT_GE(*f.exec_time, Duration::from_millis(100));

    // With a 50 ms critical bound that is enforced, the sleeping child (at least 100 ms) now fails
    // on time.
    call.limits->integration = TimeBounds{Duration::from_millis(10), Duration::from_millis(50)};
    call.limits->fail_on_critical = true;
    EXPECT_EQ(run_in_child("sleep", fixture_program(), call).outcome.kind, TestOutcome::Kind::TimeLimitFailed);
}

TEST(RunTestInChild, ProgramThatCannotBeStartedGivesTheSpawnMessage) {
    // A path inside a directory that does not exist cannot be started on any platform.
    const std::string missing = platform::join_path(platform::temp_dir(), "no-such-dir-for-child/child_fixture");
    platform::LaunchOptions probe;
    probe.program = missing;
    platform::Result<platform::Child> direct = platform::spawn(probe);
    // Spawning the same path directly gives the error whose diagnostic the runner's message must
    // contain.
    ASSERT_FALSE(direct.is_ok());

    ChildCall call;
    call.timed = true;
    call.limits = TimeLimits{};
    FinishedTest f = run_in_child("pass_ab", ChildProgram{missing, std::nullopt}, call);
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_EQ(f.stdout_bytes, "Failed to spawn " + missing + " as child for test: " + direct.error().diagnostic());
    // A timed call that never started a child records no execution time.
    EXPECT_FALSE(f.exec_time.has_value());
}

TEST(RunTestInChild, FallbackProgramIsUsedWhenThePathCannotBeStarted) {
    const std::string missing = platform::join_path(platform::temp_dir(), "no-such-dir-for-child/child_fixture");
    // The missing path fails, so the fixture given as fallback runs and the test passes as usual.
    FinishedTest f = run_in_child("pass_ab", ChildProgram{missing, fixture_path()});
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(f.stdout_bytes, "a\n" + delimiter("pass_ab") + "b");

    // When both fail, the message names the first path.
    const std::string also_missing = missing + "2";
    // Both paths are missing: the message names the first path, and only its prefix is checked.
    FinishedTest g = run_in_child("pass_ab", ChildProgram{missing, also_missing});
    EXPECT_EQ(g.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_EQ(g.stdout_bytes.rfind("Failed to spawn " + missing + " as child for test: ", 0), 0u) << g.stdout_bytes;
}

TEST(RunTestInChild, DefaultProgramIsTheRunningExecutable) {
    ChildProgram program = default_child_program();
    // Inside this test program the running executable is this test binary, so the choice must be
    // its own path.
    EXPECT_EQ(program.path, platform::current_exe_path().value());
    EXPECT_FALSE(program.fallback.has_value());
}

TEST(RunTestInChild, TheFirstArgumentIsUsedOnlyWithoutTheExecutablePath) {
    using Args = platform::Result<std::vector<std::string>>;
    using Exe = platform::Result<std::string>;
    const platform::Error unknown = platform::Error::custom(platform::ErrorKind::NotFound, "unknown");
    struct Case {
        Exe exe;
        Args args;
        std::string path;
    };
    // An executable path always wins over the arguments. An empty path falls back to the first
    // argument, and with nothing usable the path stays empty.
    const Case cases[] = {
        // A bare name would be looked up on PATH and may name another program.
        {Exe(std::string("/opt/suite/bin/pelk_suite")), Args(std::vector<std::string>{"pelk"}), "/opt/suite/bin/pelk_suite"},
        {Exe(std::string("/opt/suite/bin/pelk_suite")), Args(unknown), "/opt/suite/bin/pelk_suite"},
        {Exe(unknown), Args(std::vector<std::string>{"pelk", "--list"}), "pelk"},
        {Exe(std::string()), Args(std::vector<std::string>{"./suite"}), "./suite"},
        {Exe(unknown), Args(std::vector<std::string>{}), ""},
    };
    for (const Case& c : cases) {
        const ChildProgram program = child_program_from(c.exe, c.args);
        EXPECT_EQ(program.path, c.path);
        EXPECT_FALSE(program.fallback.has_value()) << c.path;
    }
}

// The run must not fail when nobody is listening for the record.
TEST(RunTestInChild, ClosedReceiverDropsTheRecordQuietly) {
    auto [sender, receiver] = Channel<FinishedTest>::make();
    // Closing the receiver before the run makes the send fail, and that failure is ignored.
    receiver.close();
    run_test_in_child(0, descriptor_named("silent"), true, false, sender, std::nullopt, false, fixture_program());
    // Nothing can be queued on a closed channel, so nothing is received.
    EXPECT_FALSE(receiver.recv_timeout(std::chrono::seconds(0)).has_value());
}

// Hundreds of children, several at once, each with its own pipes: every
// output arrives whole and intact (no pipe end leaks into a sibling, which
// would hold its pipe open), and no descriptor or handle is left behind.
TEST(RunTestInChild, ManyConcurrentChildrenLeakNothing) {
    // The program is built once and shared by every thread, so all 200 children start from the
    // same path.
    const ChildProgram program = fixture_program();
    // Warm up once so that lazily opened process-wide handles are not counted.
    (void)run_in_child("pass_ab", program);
    // Counting after a warm-up run keeps handles opened once per process out of the comparison.
    const std::optional<std::size_t> before = platform::open_handle_count();
    ASSERT_TRUE(before.has_value());

    // 4 threads each run 50 children one after another, 200 in all, with up to four alive at once.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto [sender, receiver] = Channel<FinishedTest>::make();
                run_test_in_child(static_cast<TestNumber>(i), descriptor_named("pass_ab"), true, false, sender,
                                  std::nullopt, false, program);
                std::optional<FinishedTest> f = receiver.recv_timeout(std::chrono::seconds(0));
                if (f && f->outcome.kind == TestOutcome::Kind::Ok &&
                    f->stdout_bytes == "a\n---- pass_ab stderr ----\nb") {
                    ++good[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[static_cast<std::size_t>(t)], kPerThread);
    // An equal count after all children are done shows that each one's pipes and handles were
    // closed.
    EXPECT_EQ(platform::open_handle_count(), before);
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

// Covers the note writer and the parser: a note counts only at the start of a line, and the last
// such note wins.
TEST(ChildSkipNote, TheReasonIsTheLastNoteThatStartsALine) {
    EXPECT_EQ(child_skip_note("no device"), "test skipped: no device\n");
    struct Case {
        const char* what;
        std::string stderr_bytes;
        std::optional<std::string> reason;
        std::string remaining;
    };
    // In the row with a later note not at a line start, that later text becomes part of the
    // earlier note's reason, because the reason runs to the end.
    const std::vector<Case> cases = {
        {"alone", "test skipped: no device\n", "no device", ""},
        {"after output", "e\ntest skipped: no device\n", "no device", "e\n"},
        {"a reason of several lines", "test skipped: one\ntwo\n", "one\ntwo", ""},
        {"the last of two", "test skipped: old\ntest skipped: new\n", "new", "test skipped: old\n"},
        {"not at a line start", "xtest skipped: no\n", std::nullopt, "xtest skipped: no\n"},
        {"a later one not at a line start", "test skipped: yes\nxtest skipped: no\n", "yes\nxtest skipped: no",
         ""},
        {"none", "e\n", std::nullopt, "e\n"},
        {"empty reason", "test skipped: \n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildSkip skip = take_child_skip_note(c.stderr_bytes);
        EXPECT_EQ(skip.reason, c.reason);
        EXPECT_EQ(skip.remaining_stderr, c.remaining);
    }
}

// The fixture's skip test writes "a" to stdout, then "e\n" and a note with the reason "no device"
// to stderr.
TEST(RunTestInChild, ASkippedChildIsIgnoredWithItsReasonAndWithoutTheNote) {
    FinishedTest f = run_in_child("skip", fixture_program());
    EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ignored);
    EXPECT_EQ(f.descriptor.ignore_message, std::optional<std::string>("no device"));
    // The note is removed from the stderr part, so the output ends with the text written before
    // it.
    EXPECT_EQ(f.stdout_bytes, "a\n" + delimiter("skip") + "e\n");
}

}  // namespace
}  // namespace runner
