// Removing the live temporary directories on the way out (POSIX): at a
// normal exit, and when SIGINT, SIGTERM or SIGHUP would end the process.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/process_end.hpp"

namespace platform::detail {

namespace {

// The kernel's directory entry as getdents64 returns it.
struct DirEntry64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Bounds the stack a removal can take inside a signal handler, which may
// run on a worker thread with a small stack.
constexpr int kMaxDepth = 32;
constexpr int kMaxPasses = 16;

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes `name` under `dir_fd` and everything below it, with calls that are
// safe in a signal handler only (no allocation, no lock). True when it is
// gone.
bool remove_entry(int dir_fd, const char* name, int depth) {
    if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
    if (depth >= kMaxDepth) return false;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[1024];
    // Removing entries while reading a directory may make the reading skip
    // some: read it again until a pass finds nothing more to remove.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool removed = false;
        (void)::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const DirEntry64*>(buffer + at);
                at += entry->reclen;
                if (is_dot_or_dot_dot(entry->name)) continue;
                if (remove_entry(fd, entry->name, depth + 1)) removed = true;
            }
        }
        if (!removed) break;
    }
    ::close(fd);
    return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void remove_at_exit() { remove_live_temp_dirs(); }

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_ending_signal(int signal_number) {
    const int saved_errno = errno;
    remove_live_temp_dirs();
    // Then end the way the signal would have without us: its default action,
    // delivered at once to this thread.
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal_number, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    (void)::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)::raise(signal_number);
    errno = saved_errno;
}

}  // namespace

void remove_tree_for_cleanup(const char* path) {
    const int saved_errno = errno;
    (void)remove_entry(AT_FDCWD, path, 0);
    errno = saved_errno;
}

void install_temp_dir_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        on_normal_exit(&remove_at_exit);
        for (const int signal_number : kEndingSignals) {
            struct sigaction current;
            if (::sigaction(signal_number, nullptr, &current) != 0) continue;
            // A handler the program chose, or an ignored signal (nohup), is
            // left alone.
            if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = &on_ending_signal;
            sigemptyset(&action.sa_mask);
            for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
            (void)::sigaction(signal_number, &action, nullptr);
        }
    });
}

}  // namespace platform::detail
