// The process's own standard streams.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/stdio.hpp"

namespace platform {

namespace detail {

namespace {

sigset_t write_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    return set;
}

}  // namespace

WriteSignalGuard::WriteSignalGuard() {
    const sigset_t set = write_signals();
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

WriteSignalGuard::~WriteSignalGuard() {
    if (!blocked_) return;
    const int saved_errno = errno;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0) {
        for (const int sig : {SIGPIPE, SIGXFSZ}) {
            // Blocked by the program before the guard: what is pending is its own.
            if (sigismember(&previous_, sig) == 1 || sigismember(&pending, sig) != 1) continue;
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig);
            const struct timespec no_wait {};
            while (::sigtimedwait(&only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
    }
    (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved_errno;
}

int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

}  // namespace detail

void use_binary_standard_streams() {}

namespace {

Status write_stream(std::FILE* stream, std::string_view bytes) {
    if (bytes.empty()) return Status::ok();
    const detail::WriteSignalGuard guard;
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    if (written == bytes.size()) return Status::ok();
    const int err = errno;
    std::clearerr(stream);
    if (err != 0) return Error::from_os(err);
    return Error::custom(ErrorKind::Other, "failed to write whole buffer");
}

Status flush_stream(std::FILE* stream) {
    const detail::WriteSignalGuard guard;
    errno = 0;
    if (std::fflush(stream) == 0) return Status::ok();
    const int err = errno;
    std::clearerr(stream);
    if (err != 0) return Error::from_os(err);
    return Error::custom(ErrorKind::Other, "failed to flush");
}

}  // namespace

Status write_stdout(std::string_view bytes) { return write_stream(stdout, bytes); }
Status flush_stdout() { return flush_stream(stdout); }
Status write_stderr(std::string_view bytes) { return write_stream(stderr, bytes); }
Status flush_stderr() { return flush_stream(stderr); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// There is no console text attribute on POSIX: colours go through terminal
// control strings instead. Behaves like a redirected Windows console.
std::optional<std::uint16_t> get_console_text_attribute() { return std::nullopt; }
void set_console_text_attribute(std::uint16_t) {}

}  // namespace platform
