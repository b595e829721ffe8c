// The process's own standard streams.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/stdio.hpp"

namespace platform {

namespace detail {

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

FileSizeSignalBlock::FileSizeSignalBlock() {
    sigset_t file_size;
    sigemptyset(&file_size);
    sigaddset(&file_size, SIGXFSZ);
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &file_size, &previous_) == 0;
}

FileSizeSignalBlock::~FileSizeSignalBlock() {
    if (!blocked_) return;
    if (sigismember(&previous_, SIGXFSZ) == 0) {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
            const int saved_errno = errno;
            sigset_t file_size;
            sigemptyset(&file_size);
            sigaddset(&file_size, SIGXFSZ);
            const struct timespec no_wait {};
            (void)::sigtimedwait(&file_size, nullptr, &no_wait);
            errno = saved_errno;
        }
    }
    (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace detail

namespace {

Status write_stream(std::FILE* stream, std::string_view bytes) {
    detail::ignore_sigpipe_once();
    if (bytes.empty()) return Status::ok();
    const detail::FileSizeSignalBlock file_size_block;
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    if (written == bytes.size()) return Status::ok();
    const int err = errno;
    std::clearerr(stream);
    if (err != 0) return Error::from_os(err);
    return Error::custom(ErrorKind::Other, "failed to write whole buffer");
}

Status flush_stream(std::FILE* stream) {
    detail::ignore_sigpipe_once();
    const detail::FileSizeSignalBlock file_size_block;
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
