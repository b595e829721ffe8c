#include "run/hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "console/entry.hpp"
#include "run/capture.hpp"
#include "runner/failure.hpp"
#include "run/thread.hpp"

namespace runner {
namespace {

// ---------------------------------------------------------------------------
// Child side: each scenario ends the process through std::terminate. They
// are disabled so that only the parent tests below run them, each in a child
// process of its own.
// ---------------------------------------------------------------------------

void raise_in_noexcept(const char* message) noexcept { fail(message); }

void throw_foreign(const char* what) { throw std::runtime_error(what); }
void throw_foreign_in_noexcept(const char* what) noexcept { throw_foreign(what); }

// What the entry sets up for a captured run.
void set_up_captured_run() {
    prepare_entry_thread();
    install_stream_capture();
    install_thread_start_hook();
    install_failure_hook();
    set_capture(std::make_shared<CaptureBuffer>());
}

TEST(HooksChild, DISABLED_SignalInNoexceptOnAThread) {
    set_up_captured_run();
    // Another thread keeps printing to the console; nothing of it may come
    // between the failing test's output and its report, or after them.
    std::thread([] {
        set_capture(nullptr);
        for (;;) {
            print_out("noise\n");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    print_out("captured-out\n");
    std::cout << "cout-line\n";
    std::cerr << "cerr-line\n";
    start_thread("doomed", [] {
        print_out("from doomed\n");
        raise_in_noexcept("boom");
    }).join();
}

// A runner thread survives an exception escaping its body (start_thread
// catches it); one escaping a noexcept function still ends the process.
TEST(HooksChild, DISABLED_ForeignExceptionEscapesANoexceptFunctionOnAThread) {
    set_up_captured_run();
    start_thread("worker", [] {
        std::cout << "before" << std::flush;
        throw_foreign_in_noexcept("kaput");
    }).join();
}

TEST(HooksChild, DISABLED_ExplicitTerminate) {
    set_up_captured_run();
    print_out("partial output");
    std::terminate();
}

TEST(HooksChild, DISABLED_SignalWithoutCapture) {
    install_failure_hook();
    print_out("uncaptured\n");
    raise_in_noexcept("plain");
}

// ---------------------------------------------------------------------------
// Parent side
// ---------------------------------------------------------------------------

struct ChildRun {
    std::string out;  // standard output after the child's test started
    std::string err;
    platform::ExitStatus status;
};

ChildRun run_scenario(const std::string& name) {
    ChildRun run;
    platform::Result<std::string> exe = platform::current_exe_path();
    EXPECT_TRUE(exe.is_ok());
    if (!exe.is_ok()) return run;
    platform::LaunchOptions launch;
    launch.program = exe.value();
    launch.args = {"--gtest_filter=HooksChild.DISABLED_" + name, "--gtest_also_run_disabled_tests"};
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;
    platform::Result<platform::Collected> collected = platform::run_collect(launch);
    EXPECT_TRUE(collected.is_ok()) << collected.error().diagnostic();
    if (!collected.is_ok()) return run;
    run.err = collected.value().stderr_bytes;
    const std::string& out = collected.value().stdout_bytes;
    const platform::Result<platform::ExitStatus>& status = collected.value().status;
    EXPECT_TRUE(status.is_ok());
    if (!status.is_ok()) return run;
    run.status = status.value();

    // Keep what the scenario wrote: everything after the test framework's
    // line announcing it.
    // (The framework prints through the C runtime, which on Windows ends
    // its lines with "\r\n" in a program that has not written through the
    // runner yet; the runner's own output keeps its bytes.)
    const std::string marker = "[ RUN      ] HooksChild.DISABLED_" + name;
    const std::size_t at = out.find(marker);
    const std::size_t line_end = at == std::string::npos ? at : out.find('\n', at);
    EXPECT_NE(line_end, std::string::npos) << out;
    if (line_end != std::string::npos) run.out = out.substr(line_end + 1);
    return run;
}

std::string strip_leading(std::string text, const std::string& line) {
    while (text.rfind(line, 0) == 0) text.erase(0, line.size());
    return text;
}

const char* const kNote = "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(FailureHook, WritesCapturedOutputThenTheReportAndKeepsOtherThreadsOut) {
    ChildRun run = run_scenario("SignalInNoexceptOnAThread");
    EXPECT_FALSE(run.status.success());
    const std::string tail = strip_leading(run.out, "noise\n");
    const std::regex expected(
        "captured-out\ncout-line\ncerr-line\nfrom doomed\n\nthread 'doomed' \\([0-9]+\\) panicked at "
        "[^\n]*hooks_test\\.cpp:[0-9]+:[0-9]+:\nboom\n" +
        std::string(kNote));
    EXPECT_TRUE(std::regex_match(tail, expected)) << "standard output was:\n" << run.out;
    // The report was written once, with the captured output.
    EXPECT_EQ(run.err.find("boom"), std::string::npos) << run.err;
}

TEST(FailureHook, ReportsAForeignExceptionOnStandardErrorAfterTheCapturedOutput) {
    ChildRun run = run_scenario("ForeignExceptionEscapesANoexceptFunctionOnAThread");
    EXPECT_FALSE(run.status.success());
    EXPECT_EQ(run.out, "before");
    // Named by its type, with no source position: where it was thrown is not
    // known, and the hook's own position would mislead.
    const std::regex expected("\nthread 'worker' \\([0-9]+\\) panicked:\n"
                              "uncaught exception of type std::runtime_error: kaput\n");
    EXPECT_TRUE(std::regex_search(run.err, expected)) << run.err;
}

TEST(FailureHook, ReportsAnExplicitTerminate) {
    ChildRun run = run_scenario("ExplicitTerminate");
    EXPECT_FALSE(run.status.success());
    EXPECT_EQ(run.out, "partial output");
    EXPECT_NE(run.err.find("\nthread 'main' ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(") panicked:\nstd::terminate was called without an active exception\n"),
              std::string::npos)
        << run.err;
}

TEST(FailureHook, WithoutCaptureTheReportIsWrittenOnce) {
    ChildRun run = run_scenario("SignalWithoutCapture");
    EXPECT_FALSE(run.status.success());
    EXPECT_EQ(run.out, "uncaptured\n");
    const std::size_t first = run.err.find(":\nplain\n");
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(":\nplain\n", first + 1), std::string::npos) << run.err;
}

void custom_terminate() { std::abort(); }

TEST(FailureHook, ResetPutsThePreviousHandlerBack) {
    const std::terminate_handler original = std::set_terminate(&custom_terminate);
    install_failure_hook();
    EXPECT_TRUE(failure_hook_installed());
    EXPECT_NE(std::get_terminate(), &custom_terminate);
    install_failure_hook();  // idempotent: the previous handler is still ours
    reset_failure_hook();
    EXPECT_FALSE(failure_hook_installed());
    EXPECT_EQ(std::get_terminate(), &custom_terminate);
    reset_failure_hook();  // nothing to undo
    EXPECT_EQ(std::get_terminate(), &custom_terminate);
    std::set_terminate(original);
}

}  // namespace
}  // namespace runner
