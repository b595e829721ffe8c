#include "run/subprocess.hpp"

#include <chrono>
#include <csignal>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// Reads a pipe to its end. A read error ends the collection early; the pipe
// is closed so that the child gets a broken pipe instead of blocking on a
// full one. Whatever was read before the error is kept.
std::string drain(platform::Pipe& pipe) {
    std::string bytes;
    if (!pipe.is_open()) return bytes;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        platform::Result<std::size_t> got = pipe.read(chunk.data(), chunk.size());
        if (!got.is_ok()) {
            if (got.error().kind == platform::ErrorKind::Interrupted) continue;
            break;
        }
        if (got.value() == 0) break;
        bytes.append(chunk.data(), got.value());
    }
    pipe.close();
    return bytes;
}

platform::Error thread_error(const std::system_error& e) {
    const bool would_block = e.code() == std::errc::resource_unavailable_try_again;
    return platform::Error::custom(would_block ? platform::ErrorKind::WouldBlock : platform::ErrorKind::Other,
                                   e.what());
}

// Starts the child from `program.path`, or from the fallback when the path
// cannot be started. On failure the error of the first attempt is returned.
platform::Result<platform::Child> spawn_child(platform::LaunchOptions launch, const ChildProgram& program) {
    launch.program = program.path;
    platform::Result<platform::Child> child = platform::spawn(launch);
    if (child.is_ok() || !program.fallback || *program.fallback == program.path) return child;
    launch.program = *program.fallback;
    platform::Result<platform::Child> second = platform::spawn(launch);
    if (second.is_ok()) return second;
    return child;
}

// What one child run produced.
struct ChildRun {
    std::optional<platform::Error> spawn_error;
    platform::Result<platform::ExitStatus> status{platform::ExitStatus{}};
    std::string out;
    std::string err;
};

// Starts the child and waits for it, collecting both streams to their ends
// when `capture` is set. The two streams are drained at the same time (the
// standard error by a reader thread, the standard output on this thread), so
// a child that fills one pipe while this process waits on the other cannot
// block. The reader thread is made before the child is started: when no
// thread can be made, no child is left behind.
ChildRun run_child(const platform::LaunchOptions& launch, const ChildProgram& program, bool capture) {
    ChildRun run;
    if (!capture) {
        platform::Result<platform::Child> child = spawn_child(launch, program);
        if (!child.is_ok()) {
            run.spawn_error = child.error();
            return run;
        }
        run.status = child.value().wait();
        return run;
    }

    std::promise<platform::Pipe> stderr_handover;
    std::future<platform::Pipe> stderr_pipe = stderr_handover.get_future();
    std::thread reader;
    try {
        reader = std::thread([&run, &stderr_pipe] {
            platform::Pipe pipe = stderr_pipe.get();
            run.err = drain(pipe);
        });
    } catch (const std::system_error& e) {
        run.spawn_error = thread_error(e);
        return run;
    }

    // Hands the reader its pipe (a closed one when there is no child) exactly
    // once and joins it, on every path out of this scope.
    struct ReaderGuard {
        std::promise<platform::Pipe>& handover;
        std::thread& thread;
        bool handed = false;
        void hand(platform::Pipe pipe) {
            if (handed) return;
            handed = true;
            handover.set_value(std::move(pipe));
        }
        void finish() {
            hand(platform::Pipe{});
            if (thread.joinable()) thread.join();
        }
        ~ReaderGuard() { finish(); }
    } guard{stderr_handover, reader};

    platform::Result<platform::Child> child = spawn_child(launch, program);
    if (!child.is_ok()) {
        run.spawn_error = child.error();
        return run;
    }
    guard.hand(std::move(child.value().stderr_pipe()));
    run.out = drain(child.value().stdout_pipe());
    guard.finish();
    run.status = child.value().wait();
    return run;
}

}  // namespace

ChildProgram child_program_from(const platform::Result<std::string>& exe_path,
                                const platform::Result<std::vector<std::string>>& arguments) {
    ChildProgram program;
    if (exe_path.is_ok() && !exe_path.value().empty()) {
        program.path = exe_path.value();
    } else if (arguments.is_ok() && !arguments.value().empty()) {
        program.path = arguments.value().front();
    }
    return program;
}

ChildProgram default_child_program() {
    static const ChildProgram program =
        child_program_from(platform::current_exe_path(), platform::process_arguments());
    return program;
}

std::string assemble_child_output(std::string_view child_stdout, std::string_view child_stderr,
                                  std::string_view test_name) {
    std::string text;
    text.reserve(child_stdout.size() + child_stderr.size() + test_name.size() + 20);
    text.append(child_stdout);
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
    if (status.signal != 0) return status.signal == SIGABRT;
    return status.code == CHILD_EXIT_FAIL_FAST;
}

std::int64_t child_return_code(const platform::ExitStatus& status) {
    if (status.signal != 0) return -static_cast<std::int64_t>(status.signal);
    return static_cast<std::int32_t>(status.code);
}

TestOutcome classify_exit_status(const TestDescriptor& descriptor, const platform::ExitStatus& status,
                                 const std::optional<TimeLimits>& time_limits,
                                 const std::optional<Duration>& exec_time) {
    if (ended_by_fail_fast_abort(status)) return TestOutcome::failed();
    if (status.signal == 0 && status.code == CHILD_EXIT_PASSED) {
        if (time_limits && exec_time && is_time_failure(*time_limits, descriptor.kind, *exec_time)) {
            return TestOutcome::time_limit_failed();
        }
        return TestOutcome::ok();
    }
    return TestOutcome::failed_message("got unexpected return code " + std::to_string(child_return_code(status)));
}

void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode) {
    run_test_in_child(test_id, descriptor, capture, timed, sender, time_limits, bench_mode,
                      default_child_program());
}

void run_test_in_child(TestNumber test_id, const TestDescriptor& descriptor, bool capture, bool timed,
                       const CompletionSender& sender, const std::optional<TimeLimits>& time_limits,
                       bool bench_mode, const ChildProgram& program) {
    const std::string_view name = descriptor.name.text();

    // The child gets no arguments at all: the filters and options of this
    // run are not passed on; the environment names the one test to run.
    platform::LaunchOptions launch;
    launch.env.emplace_back("__TEST_INVOKE", std::string(name));
    if (bench_mode) launch.env.emplace_back("__TEST_BENCH_BENCHMARKS", "1");
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = capture ? platform::StdioMode::Pipe : platform::StdioMode::Inherit;
    launch.stderr_mode = launch.stdout_mode;
    // A child must not outlive this process (a run stopped by a signal, a
    // crash, a kill): it ends with us. This worker waits for it throughout.
    launch.end_with_parent = true;

    const Clock::time_point start = Clock::now();
    ChildRun run = run_child(launch, program, capture);

    FinishedTest finished;
    finished.test_id = test_id;
    finished.descriptor = descriptor;
    if (run.spawn_error) {
        finished.outcome = TestOutcome::failed();
        finished.stdout_bytes = spawn_failure_text(program.path, *run.spawn_error);
    } else {
        if (timed) finished.exec_time = Duration::from_chrono(Clock::now() - start);
        finished.stdout_bytes = assemble_child_output(run.out, run.err, name);
        if (run.status.is_ok()) {
            finished.outcome = classify_exit_status(descriptor, run.status.value(), time_limits, finished.exec_time);
        } else {
            finished.outcome =
                TestOutcome::failed_message("could not learn how the child ended: " + run.status.error().diagnostic());
        }
    }
    // A closed receiving end means the run has stopped; the record is dropped.
    (void)sender.send(std::move(finished));
}

}  // namespace runner
