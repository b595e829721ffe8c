// The process's own standard streams.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/stdio.hpp"

namespace platform {

namespace detail {

SigpipeGuard::SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &pipe_only, &before) == 0) {
        was_blocked_ = sigismember(&before, SIGPIPE) == 1;
    } else {
        was_blocked_ = true;  // nothing changed: nothing to restore or take
    }
}

SigpipeGuard::~SigpipeGuard() {
    if (was_blocked_) return;  // the program blocks it: what is pending is its own
    const int saved_errno = errno;
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    // A write to a pipe without a reader raised SIGPIPE on this thread,
    // where it waits while blocked: take it, so that unblocking does not
    // deliver it.
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const struct timespec no_wait {};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    (void)::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    errno = saved_errno;
}

}  // namespace detail

namespace {

Status write_stream(std::FILE* stream, std::string_view bytes) {
    if (bytes.empty()) return Status::ok();
    const detail::SigpipeGuard guard;
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    if (written == bytes.size()) return Status::ok();
    const int err = errno;
    std::clearerr(stream);
    if (err != 0) return Error::from_os(err);
    return Error::custom(ErrorKind::Other, "failed to write whole buffer");
}

Status flush_stream(std::FILE* stream) {
    const detail::SigpipeGuard guard;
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
