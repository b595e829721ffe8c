// The crash reporter (POSIX), in forked copies of this process that crash
// for real: the line on standard error, the record on the crash stream, and
// an ending by the same signal.
#include "platform/crash_report.hpp"
#include "platform/platform.hpp"
#include "platform/testing/platform_testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

int* volatile g_nowhere = nullptr;

bool captured_output(const char** data, std::size_t* size) {
    static const char text[] = "captured\nbytes";
    *data = text;
    *size = sizeof text - 1;
    return true;
}

struct Crashed {
    int signal = 0;  // 0 when the copy did not die by a signal
    std::string out;
    std::string err;
};

struct CopySetUp {
    const char* name;
    void (*crash)();
    bool on_new_thread;
};

// Forks; the copy points its standard output and error at pipes, sets up
// the reporter as a worker does, names its thread (when `name` is not
// null) and runs `crash`.
Crashed crash_in_copy(const char* name, void (*crash)(), bool on_new_thread = false) {
    CopySetUp set_up{name, crash, on_new_thread};
    Result<ForkedOutput> run = run_in_forked_child_with_output(
        [](void* raw) {
            const CopySetUp& copy = *static_cast<const CopySetUp*>(raw);
            (void)open_crash_stream();
            set_crash_output_source(&captured_output);
            install_crash_reporter();
            const auto body = [&copy] {
                if (copy.name != nullptr) set_thread_crash_name(copy.name);
                copy.crash();
            };
            if (copy.on_new_thread) {
                std::thread(body).join();
            } else {
                body();
            }
        },
        &set_up);
    if (!run.is_ok()) return {};
    return {run.value().status.signal, std::move(run.value().out), std::move(run.value().err)};
}

void do_abort() { std::abort(); }
void do_null_store() { *g_nowhere = 1; }
void do_raise_fpe() { std::raise(SIGFPE); }
void do_raise_bus() { std::raise(SIGBUS); }

TEST(CrashReport, NamesTheTestAndDiesByTheSameSignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer reports a null access itself and ends with status 1.
    GTEST_SKIP() << "a sanitizer owns the fatal signals";
#endif
    struct Case {
        void (*crash)();
        int signal;
        const char* what;
        bool on_new_thread;
    };
    const Case cases[] = {
        {&do_abort, SIGABRT, "SIGABRT (aborted)", false},
        {&do_null_store, SIGSEGV, "SIGSEGV (segmentation fault)", false},
        {&do_null_store, SIGSEGV, "SIGSEGV (segmentation fault)", true},
        {&do_raise_fpe, SIGFPE, "SIGFPE (floating-point exception)", false},
        {&do_raise_bus, SIGBUS, "SIGBUS (bus error)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Crashed crashed = crash_in_copy("suite::boom", c.crash, c.on_new_thread);
        const std::string line = std::string("test suite::boom crashed: ") + c.what + "\n";
        // A sanitizer's own handler, which ours hands over to, may add its
        // report and end the process its own way.
        EXPECT_EQ(line, crashed.err.substr(0, line.size()));
        EXPECT_EQ("C 11\nsuite::boomO 14\ncaptured\nbytes", crashed.out);
        if (!built_with_sanitizer()) {
            EXPECT_EQ(line, crashed.err);
            EXPECT_EQ(c.signal, crashed.signal);
        }
    }
}

// A thread that runs no test writes nothing: the crash is as it was.
TEST(CrashReport, ThreadWithoutTestWritesNothing) {
    const Crashed crashed = crash_in_copy(nullptr, &do_abort, true);
    EXPECT_EQ("", crashed.out);
    if (!built_with_sanitizer()) {
        EXPECT_EQ("", crashed.err);
        EXPECT_EQ(SIGABRT, crashed.signal);
    }
}

// A crash while another thread writes to the stream: the record comes after
// that write, never inside it.
std::atomic<bool> g_half_written{false};

void abort_during_a_write() {
    std::thread([] {
        const CrashStreamWrite holding;
        (void)::write(STDOUT_FILENO, "first half|", 11);
        g_half_written = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)::write(STDOUT_FILENO, "second half|", 12);
    }).detach();
    while (!g_half_written) std::this_thread::yield();
    std::abort();
}

TEST(CrashReport, ARecordNeverLandsInsideAWrite) {
    const Crashed crashed = crash_in_copy("suite::boom", &abort_during_a_write);
    EXPECT_EQ("first half|second half|C 11\nsuite::boomO 14\ncaptured\nbytes", crashed.out);
}

// A name longer than the buffer is cut, never overrun.
TEST(CrashReport, LongNamesAreCut) {
    static const std::string long_name(5000, 'n');
    const Crashed crashed = crash_in_copy(long_name.c_str(), &do_abort);
    const std::string line = "test " + std::string(1024, 'n') + " crashed: SIGABRT (aborted)\n";
    EXPECT_EQ(line, crashed.err.substr(0, line.size()));
}

// Deep enough to run past any thread's stack; the volatile frame and limit
// keep the compiler from turning the recursion into a loop or calling it
// endless.
volatile long long g_overflow_limit = 1LL << 40;

long long overflow_stack(long long depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > g_overflow_limit) return 0;
    return overflow_stack(depth + 1) + frame[0];
}
void do_overflow() { (void)overflow_stack(0); }

// The handler runs on the alternate stack that naming the thread gave it,
// so a test that overflows its stack is still named.
TEST(CrashReport, AStackOverflowIsReportedOnAFreshThread) {
    if (built_with_sanitizer()) GTEST_SKIP() << "a sanitizer owns the fatal signals";
    const Crashed crashed = crash_in_copy("suite::deep", &do_overflow, true);
    EXPECT_EQ("test suite::deep crashed: SIGSEGV (segmentation fault)\n", crashed.err);
    EXPECT_EQ(SIGSEGV, crashed.signal);
}

// Naming a fresh thread gives it the reporter's alternate stack; a thread
// that had one of its own (a sanitizer's) keeps that one.
TEST(CrashReport, NamingAThreadKeepsAnAlternateStackItHad) {
    struct Seen {
        bool enabled = false;
        void* sp = nullptr;
    };
    alignas(16) static char own_stack[64 * 1024];
    for (const bool has_own : {false, true}) {
        SCOPED_TRACE(has_own ? "with a stack of its own" : "fresh");
        Seen before;
        Seen after;
        std::thread([&] {
            if (has_own) {
                stack_t own;
                std::memset(&own, 0, sizeof own);
                own.ss_sp = own_stack;
                own.ss_size = sizeof own_stack;
                ASSERT_EQ(::sigaltstack(&own, nullptr), 0);
            }
            stack_t current;
            ASSERT_EQ(::sigaltstack(nullptr, &current), 0);
            before = {(current.ss_flags & SS_DISABLE) == 0, current.ss_sp};
            set_thread_crash_name("suite::named");
            set_thread_crash_name({});
            ASSERT_EQ(::sigaltstack(nullptr, &current), 0);
            after = {(current.ss_flags & SS_DISABLE) == 0, current.ss_sp};
            // Leave no stack behind that outlives this block's static one.
            stack_t off;
            std::memset(&off, 0, sizeof off);
            off.ss_flags = SS_DISABLE;
            (void)::sigaltstack(&off, nullptr);
        }).join();
        if (built_with_sanitizer() && !has_own) continue;  // the sanitizer gave the thread one already
        EXPECT_EQ(before.enabled, has_own);
        EXPECT_TRUE(after.enabled);
        if (has_own) {
            EXPECT_EQ(after.sp, static_cast<void*>(own_stack));
        } else {
            EXPECT_NE(after.sp, nullptr);
            EXPECT_NE(after.sp, static_cast<void*>(own_stack));
        }
    }
}

// What a thread sees of its alternate signal stack.
struct AltStack {
    bool enabled = false;
    void* sp = nullptr;
    std::size_t size = 0;
};

AltStack current_alt_stack() {
    stack_t current;
    std::memset(&current, 0, sizeof current);
    if (::sigaltstack(nullptr, &current) != 0) return {};
    return {(current.ss_flags & SS_DISABLE) == 0, current.ss_sp, current.ss_size};
}

// A test thread has the reporter's stack before it is named; once joined,
// its stack serves the next test thread, which runs while it is in use by
// no other.
TEST(CrashReport, ATestThreadStartsWithAnAlternateStackThatItsJoinHandsOn) {
    if (built_with_sanitizer()) GTEST_SKIP() << "a sanitizer gives every thread an alternate stack of its own";
    AltStack seen[3];
    for (AltStack& s : seen) {
        Result<Thread> thread = start_test_thread(default_thread_stack_size(), [&s] { s = current_alt_stack(); });
        ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
        thread.value().join();
    }
    for (const AltStack& s : seen) {
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.size, 64u * 1024u);
    }
    EXPECT_NE(seen[0].sp, nullptr);
    EXPECT_EQ(seen[1].sp, seen[0].sp);
    EXPECT_EQ(seen[2].sp, seen[0].sp);
    // A plain thread gets none from the pool.
    AltStack plain;
    std::thread([&plain] { plain = current_alt_stack(); }).join();
    EXPECT_FALSE(plain.enabled);
}

// A detached test thread may still run (and take a signal on its stack): no
// later thread ever gets that stack, while it runs or after.
TEST(CrashReport, ADetachedTestThreadKeepsItsAlternateStack) {
    if (built_with_sanitizer()) GTEST_SKIP() << "a sanitizer gives every thread an alternate stack of its own";
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    AltStack detached_seen;
    std::atomic<bool> seen_ready{false};
    Result<Thread> detached = start_test_thread(default_thread_stack_size(), [&] {
        detached_seen = current_alt_stack();
        seen_ready = true;
        while (!release) std::this_thread::yield();
        ended = true;
    });
    ASSERT_TRUE(detached.is_ok()) << detached.error().diagnostic();
    while (!seen_ready) std::this_thread::yield();
    detached.value().detach();
    AltStack later[2];
    for (AltStack& s : later) {
        Result<Thread> thread = start_test_thread(default_thread_stack_size(), [&s] { s = current_alt_stack(); });
        ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
        thread.value().join();
        if (&s == &later[0]) {
            release = true;
            while (!ended) std::this_thread::yield();
        }
    }
    EXPECT_TRUE(detached_seen.enabled);
    for (const AltStack& s : later) {
        EXPECT_TRUE(s.enabled);
        EXPECT_NE(s.sp, detached_seen.sp);
    }
}

// A stack overflow on a test thread whose stack an earlier, joined test
// thread used is still reported.
void overflow_on_a_second_test_thread() {
    (void)start_test_thread(default_thread_stack_size(), [] {}).value().join();
    (void)start_test_thread(default_thread_stack_size(), [] {
        set_thread_crash_name("suite::deep");
        do_overflow();
    }).value().join();
}

TEST(CrashReport, AStackOverflowIsReportedOnAReusedAlternateStack) {
    if (built_with_sanitizer()) GTEST_SKIP() << "a sanitizer owns the fatal signals";
    const Crashed crashed = crash_in_copy(nullptr, &overflow_on_a_second_test_thread);
    EXPECT_EQ("test suite::deep crashed: SIGSEGV (segmentation fault)\n", crashed.err);
    EXPECT_EQ(SIGSEGV, crashed.signal);
}

// The reporter's per-thread state must not take room from every thread's
// stack: a thread given the smallest stack the system allows still starts,
// in a program that links the reporter, and can be named.
TEST(CrashReport, AThreadWithTheSmallestStackStillStartsAndIsNamed) {
    bool ran = false;
    Result<Thread> thread = start_thread(1, [&] {
        set_thread_crash_name("suite::small");
        ran = true;
    });
    ASSERT_TRUE(thread.is_ok()) << thread.error().diagnostic();
    thread.value().join();
    EXPECT_TRUE(ran);
}

TEST(CrashReport, DescribesSignalsAndExceptionCodes) {
    EXPECT_EQ("SIGSEGV (segmentation fault)", describe_signal(SIGSEGV));
    EXPECT_EQ("SIGKILL (killed)", describe_signal(SIGKILL));
    EXPECT_EQ("signal 63", describe_signal(63));
    EXPECT_EQ("0xC0000005 access violation", describe_exception_code(0xC0000005u));
    EXPECT_EQ("0xC00000FD stack overflow", describe_exception_code(0xC00000FDu));
    EXPECT_EQ("0x00000003", describe_exception_code(3));
}

}  // namespace
}  // namespace platform
