// The crash reporter (POSIX): a fatal-signal handler on an alternate stack.
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/crash_report.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/thread_slot.hpp"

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
// The named thread's alternate signal stack, a heap block of
// kAltStackSize, given back when the thread ends. Not a thread_local array:
// static thread-local storage is carved out of every thread's stack,
// including threads that never run a test, and a thread with a small stack
// could not even be made. (The slot that frees the block holds it too; this
// copy keeps it visible to leak checkers, which scan thread-local storage.)
thread_local void* t_alt_stack = nullptr;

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

void disable_alt_stack() {
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    (void)::sigaltstack(&off, nullptr);
}

// Runs on the ending thread: the block stops being its alternate stack
// before it is freed. (Were another stack in place by now, the one call
// would have taken that one away: it is put back.)
void release_alt_stack(void* block) {
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    stack_t old;
    std::memset(&old, 0, sizeof old);
    if (::sigaltstack(&off, &old) == 0 && (old.ss_flags & SS_DISABLE) == 0 && old.ss_sp != block) {
        (void)::sigaltstack(&old, nullptr);
    }
    t_alt_stack = nullptr;
    ::operator delete(block);
}

ThreadSlot& alt_stack_slot() {
    static ThreadSlot slot(&release_alt_stack);
    return slot;
}

// Gives the calling thread an alternate stack for the handler, unless it
// has one already (a sanitizer's): a stack overflow is then still reported.
// One call puts `block` in place and tells what was there (in `old`): a
// thread that had an alternate stack of its own gets it back, which a fresh
// thread never has.
bool install_alt_stack(void* block, stack_t& old) {
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = block;
    stack.ss_size = kAltStackSize;
    std::memset(&old, 0, sizeof old);
    old.ss_flags = SS_DISABLE;
    return ::sigaltstack(&stack, &old) == 0;
}

void set_up_alt_stack() {
    void* block = ::operator new(kAltStackSize, std::nothrow);
    if (block == nullptr) return;
    stack_t old;
    if (!install_alt_stack(block, old)) {
        ::operator delete(block);
        return;
    }
    if ((old.ss_flags & SS_DISABLE) == 0) {
        (void)::sigaltstack(&old, nullptr);
        ::operator delete(block);
        return;
    }
    if (!alt_stack_slot().set(block)) {
        disable_alt_stack();
        ::operator delete(block);
        return;
    }
    t_alt_stack = block;
}

// Blocks given back by joiners, ready for the next test thread. A handful
// covers the threads of a run at once; a block that finds no free place is
// freed. Each place is emptied with an exchange, so a block has one owner.
constexpr std::size_t kPooledStacks = 8;
std::atomic<void*> g_stack_pool[kPooledStacks];

}  // namespace

namespace detail {

void* take_crash_stack() {
    for (std::atomic<void*>& place : g_stack_pool) {
        if (place.load(std::memory_order_relaxed) == nullptr) continue;
        if (void* block = place.exchange(nullptr, std::memory_order_acquire)) return block;
    }
    return ::operator new(kAltStackSize, std::nothrow);
}

void use_crash_stack(void* block) {
    if (block == nullptr || t_alt_stack_set) return;
    stack_t old;
    if (!install_alt_stack(block, old)) return;  // set_thread_crash_name tries again
    t_alt_stack_set = true;
    if ((old.ss_flags & SS_DISABLE) == 0) {
        // The thread came with one of its own (a sanitizer's): it stays.
        (void)::sigaltstack(&old, nullptr);
        return;
    }
    t_alt_stack = block;
}

void give_back_crash_stack(void* block) {
    if (block == nullptr) return;
    for (std::atomic<void*>& place : g_stack_pool) {
        void* empty = nullptr;
        if (place.load(std::memory_order_relaxed) == nullptr &&
            place.compare_exchange_strong(empty, block, std::memory_order_release, std::memory_order_relaxed)) {
            return;
        }
    }
    ::operator delete(block);
}

void abandon_crash_stack(void* block) {
    if (block == nullptr) return;
    // Never destroyed: a detached thread may outlive every static object.
    static std::mutex* const mutex = new std::mutex;
    static std::vector<void*>* const kept = new std::vector<void*>;
    const std::lock_guard<std::mutex> lock(*mutex);
    try {
        kept->push_back(block);
    } catch (...) {
        // Out of memory: the block is left unreferenced, still never reused.
    }
}

}  // namespace detail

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
        set_up_alt_stack();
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
