// Running a test in a child process of the same executable.
//
// When failures abort the process instead of unwinding, the execution engine
// runs every test in its own child: a fresh copy of this executable, started
// with no arguments and told which single test to run through the
// environment variable __TEST_INVOKE (plus __TEST_BENCH_BENCHMARKS=1 in
// benchmark mode). The child side lives in runner/child.hpp. The parent
// collects the child's standard output and standard error as the test's
// captured output and judges the test by the child's exit status:
//
//   Windows (the exit status is the 32-bit value GetExitCodeProcess reports)
//     50          the test passed (TimeLimitFailed when it took too long
//                 under enforced time limits)
//     51          the test skipped itself: Ignored, the reason taken from
//                 the last "test skipped: " line of its standard error
//     0xC0000409  the child ended through the fail-fast abort: Failed
//     anything else, 0 included:
//                 FailedMessage "got unexpected return code {code}", the
//                 status read as a signed 32-bit number (an access violation,
//                 0xC0000005, shows as -1073741819)
//
//   POSIX (an exit code is 0..255; a child can also be killed by a signal)
//     exit 50     the test passed, as above
//     exit 51     the test skipped itself, as above
//     SIGABRT     the child ended through the fail-fast abort (abort()):
//                 Failed
//     exit N      FailedMessage "got unexpected return code N"
//     signal S    any other signal: FailedMessage "got unexpected return
//                 code -S", the negative signal number (a segmentation fault
//                 shows as -11). A normal exit is never negative, so a
//                 negative code always means the child was killed, as on
//                 Windows, where crash statuses read as negative numbers too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.hpp"
#include "platform/platform.hpp"
#include "run/in_process.hpp"

namespace runner {

// The exit status of a child whose test passed.
inline constexpr std::uint32_t kChildExitPassed = 50;

// The exit status of a child whose test must end its process (ProcessEnding)
// but failed a check instead; such a child does not take the fail-fast
// abort, which an ABORTS test would count as its expected ending.
inline constexpr std::uint32_t kChildExitCheckFailed = 51;

// The exit status of a child whose test skipped itself.
inline constexpr std::uint32_t kChildExitSkipped = 52;

// What a child whose test skipped itself writes last on its standard error:
// "test skipped: {reason}\n".
std::string child_skip_note(std::string_view reason);

// The reason in a skipped child's standard error (the text after the last
// "test skipped: " that starts a line, without the final line feed), and the
// standard error without that note. Without a note: no reason, the bytes
// unchanged.
struct ChildSkip {
    std::optional<std::string> reason;
    std::string remaining_stderr;
};
ChildSkip take_child_skip_note(std::string_view child_stderr);

// The Windows exit status of a process that ended through the fail-fast
// abort (STATUS_STACK_BUFFER_OVERRUN).
inline constexpr std::uint32_t kChildExitFailFast = 0xC0000409;

// The program a child is started from. `path` is tried first; when it cannot
// be started and `fallback` is set, the fallback is tried. A spawn failure is
// reported with `path` and the error of the first attempt.
struct ChildProgram {
    std::string path;
    std::optional<std::string> fallback;
};

// The running executable's own absolute path, with no fallback. The first
// process argument is used only when that path cannot be had: it may be a
// bare name that a path search would resolve to another program (a `pelk`
// on PATH), or a relative name that no longer resolves after a change of
// directory.
ChildProgram default_child_program();

// The choice default_child_program makes, from what the platform reported
// (exposed for tests).
ChildProgram child_program_from(const platform::Result<std::string>& exe_path,
                                const platform::Result<std::vector<std::string>>& arguments);

// Runs the test in a child of this executable (default_child_program()).
// Runs on the test's worker thread; sends exactly one FinishedTest on
// `sender`. `capture` false lets the child write straight to this process's
// standard output and standard error.
// With `timeout`, a child still running after it is ended with what it
// started (platform::LaunchOptions::time_limit) and the test fails with
// "timed out after N.NNs" (run/timeout.hpp), its output so far kept.
void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode, const std::optional<Duration>& timeout = std::nullopt);

// The same with an explicit program (tests start a fixture executable).
void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode, const ChildProgram& program,
                       const std::optional<Duration>& timeout = std::nullopt);

// Judges a child's ending; see the table at the top of this file.
TestOutcome classify_exit_status(const TestDescriptor& descriptor, const platform::ExitStatus& status,
                                 const std::optional<TimeLimits>& time_limits,
                                 const std::optional<Duration>& exec_time);

// Judges the ending of a child whose test must end its process
// (descriptor.expected_ending is not None):
//   exit 50 (the test returned)   FailedMessage "the test returned instead of
//                                 ending its process"
//   exit 51 (a check failed)      Failed
//   the expected ending           Ok: for Any every other ending; for Abort
//                                 SIGABRT (Windows: exit status 3 or
//                                 0xC0000409); for Exit the exit status
//   anything else                 FailedMessage "expected the process to
//                                 abort|exit with status N, but got return
//                                 code {code}"
TestOutcome classify_process_ending(const TestDescriptor& descriptor, const platform::ExitStatus& status);

// The code shown in "got unexpected return code {code}": the exit status
// read as a signed 32-bit number, or the negative signal number for a child
// killed by a signal.
std::int64_t child_return_code(const platform::ExitStatus& status);

// Whether the child ended through the fail-fast abort (0xC0000409 on
// Windows, SIGABRT on POSIX).
bool ended_by_fail_fast_abort(const platform::ExitStatus& status);

// The captured output of a child-run test: the child's standard output, a
// line feed when that is not empty and does not end with one, the delimiter
// line "---- {name} stderr ----\n", then the child's standard error.
std::string assemble_child_output(std::string_view child_stdout, std::string_view child_stderr,
                                  std::string_view test_name);

// The spawn-failure text: "Failed to spawn {program} as child for test:
// {error}" (no line break at the end).
std::string spawn_failure_text(std::string_view program, const platform::Error& error);

}  // namespace runner
