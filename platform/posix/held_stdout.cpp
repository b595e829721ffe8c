// Held standard-output text (held_stdout.hpp) on POSIX. The first hold puts a
// handler for the fatal signals in front of whatever handles them then (the
// crash reporter, installed before any test runs): it writes the held text
// and hands the signal on to that handler, so the crash reporter's line
// follows the held text.
#include "platform/held_stdout.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kHeldCapacity = 4096;
constexpr int kHeldSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kHeldSignalCount = sizeof kHeldSignals / sizeof kHeldSignals[0];

char g_held[kHeldCapacity];
// 0 while nothing is held (or the bytes are being replaced).
std::atomic<std::size_t> g_held_size{0};
// The process that first held text (asking once: each call is a system
// call): a forked child inherits the bytes but must not write them.
std::atomic<pid_t> g_holder{0};
std::atomic<bool> g_handler_installed{false};
struct sigaction g_handed_on[kHeldSignalCount];

void write_held_now() {
    const std::size_t size = g_held_size.exchange(0);
    if (size == 0 || g_holder.load() != ::getpid()) return;
    const int saved_errno = errno;
    const char* bytes = g_held;
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    errno = saved_errno;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
    write_held_now();
    for (int i = 0; i < kHeldSignalCount; ++i) {
        if (kHeldSignals[i] != signal) continue;
        const struct sigaction& next = g_handed_on[i];
        if ((next.sa_flags & SA_SIGINFO) != 0) {
            if (next.sa_sigaction != nullptr) next.sa_sigaction(signal, info, context);
            return;
        }
        if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) {
            next.sa_handler(signal);
            return;
        }
        // The default action (or none): put it back and raise the signal
        // again; it is delivered once this handler returns.
        ::sigaction(signal, &next, nullptr);
        ::raise(signal);
        return;
    }
}

void install_handler() {
    if (g_handler_installed.exchange(true)) return;
    g_holder.store(::getpid());
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // On the alternate stack where the thread has one, as the crash
    // reporter's handler runs, so a stack overflow reaches both.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kHeldSignalCount; ++i) ::sigaction(kHeldSignals[i], &action, &g_handed_on[i]);
}

}  // namespace

bool can_hold_stdout_text() { return true; }

bool hold_stdout_text(std::string_view text) {
    g_held_size.store(0);
    if (text.empty() || text.size() > kHeldCapacity) return false;
    install_handler();
    std::memcpy(g_held, text.data(), text.size());
    g_held_size.store(text.size());
    return true;
}

void release_stdout_text() { g_held_size.store(0); }

void write_held_stdout_text() { write_held_now(); }

}  // namespace platform
