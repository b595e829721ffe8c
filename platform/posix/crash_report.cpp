// The crash reporter (POSIX): a fatal-signal handler on an alternate stack.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/crash_report.hpp"

namespace platform {

namespace {

constexpr std::size_t kNameCapacity = 1024;
// Enough for the handler's few frames, whatever MINSIGSTKSZ says.
constexpr std::size_t kAltStackSize = 64 * 1024;

// Plain per-thread data without destructors (thread_slot.hpp says why):
// the handler reads them, the thread's own code writes them.
thread_local char t_name[kNameCapacity];
thread_local std::size_t t_name_size = 0;
thread_local bool t_alt_stack_set = false;
alignas(16) thread_local char t_alt_stack[kAltStackSize];

std::atomic<int> g_stream_fd{-1};
std::atomic<bool> g_installed{false};
std::atomic<CrashOutputSource> g_output_source{nullptr};
constexpr int kSignalCount = 5;
// The actions that were in place before ours (a sanitizer's, say), put back
// before the signal is raised again.
struct sigaction g_previous[kSignalCount];

constexpr int kSignals[kSignalCount] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (floating-point exception)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (aborted)";
        case SIGKILL: return "SIGKILL (killed)";
        case SIGTERM: return "SIGTERM (terminated)";
        case SIGTRAP: return "SIGTRAP (trace trap)";
        case SIGSYS: return "SIGSYS (bad system call)";
        case SIGPIPE: return "SIGPIPE (broken pipe)";
        case SIGXCPU: return "SIGXCPU (CPU time limit exceeded)";
        case SIGXFSZ: return "SIGXFSZ (file size limit exceeded)";
        default: return nullptr;
    }
}

void write_raw(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const char* text) { write_raw(fd, text, std::strlen(text)); }

// Decimal digits of `value` into `out` (at least 20 bytes); returns the count.
std::size_t format_decimal(std::size_t value, char* out) {
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

void pause_briefly() {
    timespec pause{0, 1'000'000};
    (void)::nanosleep(&pause, nullptr);
}

// Up to about half a second for a frame being written to the stream.
constexpr int kGateAttempts = 500;

void on_fatal_signal(int signal) {
    const int saved_errno = errno;
    const std::size_t size = t_name_size;
    if (size > 0) {
        write_text(STDERR_FILENO, "test ");
        write_raw(STDERR_FILENO, t_name, size);
        write_text(STDERR_FILENO, " crashed: ");
        const char* name = signal_name(signal);
        write_text(STDERR_FILENO, name != nullptr ? name : "a fatal signal");
        write_text(STDERR_FILENO, "\n");
        const int stream = g_stream_fd.load();
        if (stream >= 0 && detail::take_crash_stream_for_record(&pause_briefly, kGateAttempts)) {
            char header[32] = {'C', ' '};
            std::size_t length = 2 + format_decimal(size, header + 2);
            header[length++] = '\n';
            write_raw(stream, header, length);
            write_raw(stream, t_name, size);
            const CrashOutputSource source = g_output_source.load();
            const char* output = nullptr;
            std::size_t output_size = 0;
            if (source != nullptr && source(&output, &output_size)) {
                char output_header[32] = {'O', ' '};
                std::size_t output_length = 2 + format_decimal(output_size, output_header + 2);
                output_header[output_length++] = '\n';
                write_raw(stream, output_header, output_length);
                write_raw(stream, output, output_size);
            }
        }
    }
    errno = saved_errno;
    // The action that was there before ours (usually the default) takes
    // over: the signal, blocked while this handler runs, is delivered to it
    // once this returns, and a fault recurs when its instruction runs again.
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    }
    ::raise(signal);
}

}  // namespace

void install_crash_reporter() {
    if (g_installed.exchange(true)) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

void set_crash_output_source(CrashOutputSource source) { g_output_source.store(source); }

void set_thread_crash_name(std::string_view name) {
    if (!t_alt_stack_set && !name.empty()) {
        t_alt_stack_set = true;
        stack_t stack;
        std::memset(&stack, 0, sizeof stack);
        stack.ss_sp = t_alt_stack;
        stack.ss_size = sizeof t_alt_stack;
        stack_t old;
        std::memset(&old, 0, sizeof old);
        old.ss_flags = SS_DISABLE;
        // One call sets ours and tells what was there: a thread that had an
        // alternate stack of its own (a sanitizer's) gets it back, which a
        // fresh thread never has.
        if (::sigaltstack(&stack, &old) == 0 && (old.ss_flags & SS_DISABLE) == 0) (void)::sigaltstack(&old, nullptr);
    }
    const std::size_t size = name.size() < kNameCapacity ? name.size() : kNameCapacity;
    t_name_size = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (size != 0) std::memcpy(t_name, name.data(), size);  // an empty view may hold a null pointer
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_name_size = size;
}

Status open_crash_stream() {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return Error::from_os(errno);
    const int old = g_stream_fd.exchange(fd);
    if (old >= 0) ::close(old);
    return Status::ok();
}

std::string describe_signal(int signal) {
    const char* name = signal_name(signal);
    return name != nullptr ? std::string(name) : "signal " + std::to_string(signal);
}

Status kill_child(const Child& child) {
    const auto pid = static_cast<pid_t>(child.native_handle());
    if (pid <= 0) return Error::custom(ErrorKind::InvalidInput, "no child process");
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return Error::from_os(errno);
    return Status::ok();
}

}  // namespace platform
