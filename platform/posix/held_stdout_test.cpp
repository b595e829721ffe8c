// Held standard-output text (POSIX), in forked copies of this process that
// crash for real: the held text comes out first, once, and only while held.
#include "platform/held_stdout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/crash_report.hpp"

namespace platform {
namespace {

int* volatile g_nowhere = nullptr;

struct Ended {
    int signal = 0;  // 0 when the copy did not die by a signal
    std::string out;
    std::string err;
};

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return bytes;
    }
}

// Forks; the copy points its standard output and error at pipes, installs
// the crash reporter as a run does, names its thread "t", then runs `body`
// and ends with status 0.
Ended in_copy(void (*body)()) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        install_crash_reporter();
        set_thread_crash_name("t");
        body();
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    Ended ended;
    ended.out = read_all(out[0]);
    ended.err = read_all(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

TEST(HeldStdout, ACrashWritesTheHeldTextBeforeTheCrashReport) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer reports the fault itself";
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
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer reports the fault itself";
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
