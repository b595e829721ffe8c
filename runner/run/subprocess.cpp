/*
 * Starts one test in a fresh child process and turns how that child ended into a FinishedTest.
 * run_test_in_child builds the launch options: the environment names the test, stdin is null, the
 * output streams are optional pipes and there is an optional time limit. It passes them to
 * run_child, which tries the path and then the fallback, and then picks one judge.
 * timed_out_outcome handles a child stopped by its limit, classify_process_ending handles tests
 * that must end their process, and classify_exit_status handles the rest. take_child_skip_note
 * pulls the reason out of a skipped child's standard error, and the text helpers build the
 * captured output and the spawn-failure message.
 */
#include "run/subprocess.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "run/timeout.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the child from `program.path`, or from the fallback when the path
// cannot be started, to its end; the streams on pipes (both output streams
// when the run captures) are collected at the same time. The error result
// means no child ran: then it is the error of the first attempt.
platform::Result<platform::Collected> run_child(platform::LaunchOptions launch, const ChildProgram& program) {
    // The options are taken by value, so setting the program here changes only this copy and the
    // caller's options stay as they were.
    launch.program = program.path;
    platform::Result<platform::Collected> first = platform::run_collect(launch);
    // The fallback is tried only when the first attempt failed, a fallback is set and it names a
    // different program, so an identical fallback costs no second failed spawn.
    if (first.is_ok() || !program.fallback || *program.fallback == program.path) return first;
    launch.program = *program.fallback;
    platform::Result<platform::Collected> second = platform::run_collect(launch);
    if (second.is_ok()) return second;
    // When both attempts fail, the first error is returned, so the spawn message names `path` with
    // its own error rather than the fallback's.
    return first;
}

}  // namespace

ChildProgram child_program_from(const platform::Result<std::string>& exe_path,
                                const platform::Result<std::vector<std::string>>& arguments) {
    ChildProgram program;
    // An empty executable path counts as unknown, just like an error. Example: exe "" with
    // arguments {"./suite"} gives "./suite".
    if (exe_path.is_ok() && !exe_path.value().empty()) {
        program.path = exe_path.value();
    } else if (arguments.is_ok() && !arguments.value().empty()) {
        program.path = arguments.value().front();
    }
    // No fallback is ever set here, and when neither source gives a name, `path` is left empty.
    return program;
}

ChildProgram default_child_program() {
    // A function-local static is built once per process, on the first call, and concurrent first
    // calls from worker threads wait for that single initialization.
    static const ChildProgram program =
        child_program_from(platform::current_exe_path(), platform::process_arguments());
    return program;
}

std::string assemble_child_output(std::string_view child_stdout, std::string_view child_stderr,
                                  std::string_view test_name) {
    std::string text;
    // The 20 extra bytes cover "---- " (5), " stderr ----\n" (13) and the possible added line feed
    // (1).
    text.reserve(child_stdout.size() + child_stderr.size() + test_name.size() + 20);
    text.append(child_stdout);
    // A line feed is added only after non-empty output that lacks one, so "a" becomes "a\n" while
    // "" and "a\n" are left alone. This keeps the delimiter at the start of its own line.
    if (!child_stdout.empty() && child_stdout.back() != '\n') text.push_back('\n');
    text.append("---- ");
    text.append(test_name);
    text.append(" stderr ----\n");
    text.append(child_stderr);
    return text;
}

std::string spawn_failure_text(std::string_view program, const platform::Error& error) {
    std::string text = "Failed to spawn ";
    text.append(program);
    text.append(" as child for test: ");
    text.append(error.diagnostic());
    return text;
}

bool ended_by_fail_fast_abort(const platform::ExitStatus& status) {
    // A signal decides alone: the exit code is not looked at, so a code of 0xC0000409 sent
    // together with a signal is not the fail-fast abort.
    if (status.signal != 0) return status.signal == SIGABRT;
    return status.code == kChildExitFailFast;
}

std::int64_t child_return_code(const platform::ExitStatus& status) {
    // A signal becomes its negative number, for example SIGSEGV 11 gives -11, which keeps it apart
    // from any exit code.
    if (status.signal != 0) return -static_cast<std::int64_t>(status.signal);
    // The unsigned status wraps to a signed 32-bit value: 0xFFFFFFFF gives -1, 0xC0000005 gives
    // -1073741819 and 0x80000000 gives -2147483648.
    return static_cast<std::int32_t>(status.code);
}

TestOutcome classify_exit_status(const TestDescriptor& descriptor, const platform::ExitStatus& status,
                                 const std::optional<TimeLimits>& time_limits,
                                 const std::optional<Duration>& exec_time) {
    // This is checked first, so an aborted child is Failed even when a measured time would also
    // exceed the limit.
    if (ended_by_fail_fast_abort(status)) return TestOutcome::failed();
    if (status.signal == 0 && status.code == kChildExitPassed) {
        // The time check applies only when there are limits and a measured time and
        // is_time_failure judges it. With limits that are only reported, it lets the test pass.
        if (time_limits && exec_time && is_time_failure(*time_limits, descriptor.kind, *exec_time)) {
            return TestOutcome::time_limit_failed();
        }
        return TestOutcome::ok();
    }
    // A skip status counts only as an exit code. A signal whose number equals it falls through to
    // the unexpected-code message.
    if (status.signal == 0 && status.code == kChildExitSkipped) return TestOutcome::ignored();
    return TestOutcome::failed_message("got unexpected return code " + std::to_string(child_return_code(status)));
}

TestOutcome classify_process_ending(const TestDescriptor& descriptor, const platform::ExitStatus& status) {
    const ProcessEnding& expected = descriptor.expected_ending;
    // Returning and a failed check are tested before the expected kind, so even Any or an Exit of
    // 50 cannot accept them.
    if (status.signal == 0 && status.code == kChildExitPassed) {
        return TestOutcome::failed_message("the test returned instead of ending its process");
    }
    if (status.signal == 0 && status.code == kChildExitCheckFailed) return TestOutcome::failed();
    std::string wanted;
    // `wanted` stays empty only for None and Any, which return before the message is built.
    switch (expected.kind) {
        case ProcessEnding::Kind::None:
        case ProcessEnding::Kind::Any:
            return TestOutcome::ok();
        case ProcessEnding::Kind::Abort:
            // With a signal, only SIGABRT counts as an abort. Without one, exit status 3 or the
            // fail-fast status counts, whatever the platform.
            if (status.signal != 0 ? status.signal == SIGABRT : (status.code == 3 || status.code == kChildExitFailFast)) {
                return TestOutcome::ok();
            }
            wanted = "abort";
            break;
        case ProcessEnding::Kind::Exit:
            // The status is compared as a signed 32-bit value, so a negative expected code can
            // match a status with its high bit set.
            if (status.signal == 0 && static_cast<std::int32_t>(status.code) == expected.code) return TestOutcome::ok();
            wanted = "exit with status " + std::to_string(expected.code);
            break;
    }
    return TestOutcome::failed_message("expected the process to " + wanted + ", but got return code " +
                                       std::to_string(child_return_code(status)));
}

namespace {
constexpr std::string_view kSkipNotePrefix = "test skipped: ";
}

std::string child_skip_note(std::string_view reason) {
    std::string note(kSkipNotePrefix);
    note += reason;
    note += '\n';
    return note;
}

ChildSkip take_child_skip_note(std::string_view child_stderr) {
    // rfind starts from the last occurrence, so of two notes the later one is taken.
    std::size_t at = child_stderr.rfind(kSkipNotePrefix);
    // This walks back while a match neither starts the text nor follows a line feed. rfind from at
    // - 1 finds the next match starting before the current one, and the at != 0 test keeps at - 1
    // from wrapping.
    while (at != std::string_view::npos && at != 0 && child_stderr[at - 1] != '\n') {
        at = child_stderr.rfind(kSkipNotePrefix, at - 1);
    }
    if (at == std::string_view::npos) return ChildSkip{std::nullopt, std::string(child_stderr)};
    // The reason runs to the end of the text, so anything after the note, even a later "test
    // skipped: " not at a line start, becomes part of it.
    std::string_view reason = child_stderr.substr(at + kSkipNotePrefix.size());
    // Only one trailing line feed is dropped: "one\ntwo\n" gives the reason "one\ntwo".
    if (!reason.empty() && reason.back() == '\n') reason.remove_suffix(1);
    // The remaining standard error is everything before the note. Example: "e\ntest skipped: no
    // device\n" gives at 2, the reason "no device" and the remainder "e\n".
    return ChildSkip{std::string(reason), std::string(child_stderr.substr(0, at))};
}

void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode, const std::optional<Duration>& timeout) {
    run_test_in_child(test_id, descriptor, capture, timed, sender, time_limits, bench_mode,
                      default_child_program(), timeout);
}

void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode, const ChildProgram& program, const std::optional<Duration>& timeout) {
    const std::string_view name = descriptor.name.text();

    // The child gets no arguments at all: the filters and options of this
    // run are not passed on; the environment names the one test to run.
    platform::LaunchOptions launch;
    // The child reads this variable to learn the one test it must run.
    launch.env.emplace_back("__TEST_INVOKE", std::string(name));
    if (bench_mode) launch.env.emplace_back("__TEST_BENCH_BENCHMARKS", "1");
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = capture ? platform::StdioMode::Pipe : platform::StdioMode::Inherit;
    // Both streams share one mode, so without capture neither is piped and the assembled output is
    // the delimiter alone.
    launch.stderr_mode = launch.stdout_mode;
    // A child must not outlive this process (a run stopped by a signal, a
    // crash, a kill): it ends with us. This worker waits for it throughout.
    launch.end_with_parent = true;
    if (timeout) {
        // Capped at a year, far beyond any run, so the sum cannot overflow.
        const std::uint64_t secs = std::min<std::uint64_t>(timeout->secs, 365ULL * 24 * 3600);
        launch.time_limit = std::chrono::seconds(static_cast<std::int64_t>(secs)) + std::chrono::nanoseconds(timeout->nanos);
    }

    // The clock starts before the spawn, so the measured time includes process start-up and the
    // fallback attempt.
    const Clock::time_point start = Clock::now();
    platform::Result<platform::Collected> ran = run_child(launch, program);

    FinishedTest finished;
    finished.test_id = test_id;
    finished.descriptor = descriptor;
    // When no child ran, exec_time stays unset even for a timed run, and the spawn text stands in
    // place of any output.
    if (!ran.is_ok()) {
        finished.outcome = TestOutcome::failed();
        finished.stdout_bytes = spawn_failure_text(program.path, ran.error());
    } else {
        const platform::Collected& run = ran.value();
        // The time is read right after the child has been collected, before the output is
        // assembled.
        if (timed) finished.exec_time = Duration::from_chrono(Clock::now() - start);
        finished.stdout_bytes = assemble_child_output(run.stdout_bytes, run.stderr_bytes, name);
        // A timeout outranks the exit status, so a killed child is reported as timed out rather
        // than by its code.
        if (run.timed_out && timeout) {
            finished.outcome = timed_out_outcome(*timeout);
        } else if (run.status.is_ok() && descriptor.expected_ending.kind != ProcessEnding::Kind::None) {
            finished.outcome = classify_process_ending(descriptor, run.status.value());
        } else if (run.status.is_ok()) {
            finished.outcome = classify_exit_status(descriptor, run.status.value(), time_limits, finished.exec_time);
            // Only a skipped child is reparsed: its reason moves into ignore_message, and the
            // output is rebuilt without the note so the note is not shown twice.
            if (finished.outcome.kind == TestOutcome::Kind::Ignored) {
                ChildSkip skip = take_child_skip_note(run.stderr_bytes);
                finished.descriptor.ignore_message = std::move(skip.reason);
                finished.stdout_bytes = assemble_child_output(run.stdout_bytes, skip.remaining_stderr, name);
            }
        } else {
            finished.outcome =
                TestOutcome::failed_message("could not learn how the child ended: " + run.status.error().diagnostic());
        }
    }
    // A closed receiving end means the run has stopped; the record is dropped.
    (void)sender.send(std::move(finished));
}

}  // namespace runner
