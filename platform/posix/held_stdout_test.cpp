// Held standard-output text (POSIX), in forked copies of this process that
// crash for real: the held text comes out first, once, and only while held.
#include "platform/held_stdout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/crash_report.hpp"
#include "platform/testing/platform_testing.hpp"

namespace platform {
namespace {

int* volatile g_nowhere = nullptr;

struct Ended {
    int signal = 0;  // 0 when the copy did not die by a signal
    std::string out;
    std::string err;
};

// Forks; the copy points its standard output and error at pipes, installs
// the crash reporter as a run does, names its thread "t", then runs `body`
// and ends with status 0.
Ended in_copy(void (*body)()) {
    Result<ForkedOutput> run = run_in_forked_child_with_output(
        [](void* raw) {
            install_crash_reporter();
            set_thread_crash_name("t");
            (*static_cast<void (**)()>(raw))();
        },
        &body);
    if (!run.is_ok()) return {};
    return {run.value().status.signal, std::move(run.value().out), std::move(run.value().err)};
}

TEST(HeldStdout, ACrashWritesTheHeldTextBeforeTheCrashReport) {
    if (built_with_sanitizer()) GTEST_SKIP() << "the sanitizer reports the fault itself";
    struct Case {
        const char* what;
        void (*body)();
        int signal;
        const char* out;
        const char* report;
    };
    const Case cases[] = {
        {"held, then a fault",
         [] {
             (void)hold_stdout_text("ok\ntest next ... ");
             *g_nowhere = 1;
         },
         SIGSEGV, "ok\ntest next ... ", "test t crashed: SIGSEGV (segmentation fault)\n"},
        {"held, then an abort",
         [] {
             (void)hold_stdout_text("held");
             std::abort();
         },
         SIGABRT, "held", "test t crashed: SIGABRT (aborted)\n"},
        {"the last held text only",
         [] {
             (void)hold_stdout_text("first");
             (void)hold_stdout_text("second");
             std::abort();
         },
         SIGABRT, "second", "test t crashed: SIGABRT (aborted)\n"},
        {"released before the crash",
         [] {
             (void)hold_stdout_text("released");
             release_stdout_text();
             std::abort();
         },
         SIGABRT, "", "test t crashed: SIGABRT (aborted)\n"},
        {"written before the crash: once",
         [] {
             (void)hold_stdout_text("once");
             write_held_stdout_text();
             std::abort();
         },
         SIGABRT, "once", "test t crashed: SIGABRT (aborted)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended ended = in_copy(c.body);
        EXPECT_EQ(ended.signal, c.signal);
        EXPECT_EQ(ended.out, c.out);
        EXPECT_EQ(ended.err, c.report);
    }
}

// A forked child inherits the held bytes, but they are its parent's: it
// does not write them when it crashes.
TEST(HeldStdout, AForkedChildDoesNotWriteItsParentsText) {
    if (built_with_sanitizer()) GTEST_SKIP() << "the sanitizer reports the fault itself";
    const Ended ended = in_copy([] {
        (void)hold_stdout_text("parent's");
        const pid_t child = ::fork();
        if (child == 0) std::abort();
        int status = 0;
        ::waitpid(child, &status, 0);
        release_stdout_text();
    });
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.out, "");
}

TEST(HeldStdout, TextThatDoesNotFitIsNotHeld) {
    const Ended ended = in_copy([] {
        const std::string large(4097, 'x');
        if (hold_stdout_text(large)) ::_exit(3);
        if (!hold_stdout_text(std::string(4096, 'y'))) ::_exit(4);
        write_held_stdout_text();
    });
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.out, std::string(4096, 'y'));
}

}  // namespace
}  // namespace platform
