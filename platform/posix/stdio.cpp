// The process's own standard streams.
#include <cerrno>
#include <csignal>
#include <cstdio>

#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>  // __fpending, __fbufsize, __flbf (glibc, musl)
#define PLATFORM_HAS_STDIO_EXT 1
#else
#define PLATFORM_HAS_STDIO_EXT 0
#endif

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/stdio.hpp"

namespace platform {

namespace detail {

sigset_t write_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    return set;
}

WriteSignalGuard::WriteSignalGuard() {
    if (const sigset_t* before = mask_before_write_signal_hold()) {
        previous_ = *before;
        held_ = true;
        return;
    }
    const sigset_t set = write_signal_set();
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

WriteSignalGuard::~WriteSignalGuard() {
    if (!blocked_ && !held_) return;
    const int saved_errno = errno;
    sigset_t pending;
    sigemptyset(&pending);
    if (may_have_raised_ && ::sigpending(&pending) == 0) {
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
    if (blocked_) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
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

// True when the stream's buffer is known to take `size` more bytes without
// a write to the operating system: a fully buffered stream with room to
// spare. Such a write needs no signal guard (two system calls saved).
bool fits_in_buffer(std::FILE* stream, std::size_t size) {
#if PLATFORM_HAS_STDIO_EXT
    const std::size_t capacity = ::__fbufsize(stream);
    return capacity != 0 && ::__flbf(stream) == 0 && ::__fpending(stream) + size < capacity;
#else
    (void)stream;
    (void)size;
    return false;
#endif
}

// True when the stream holds no written bytes, so a flush writes nothing.
bool nothing_buffered(std::FILE* stream) {
#if PLATFORM_HAS_STDIO_EXT
    return ::__fpending(stream) == 0;
#else
    (void)stream;
    return false;
#endif
}

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failed write.
int write_fully(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

Status write_stream(std::FILE* stream, std::string_view bytes) {
    if (bytes.empty()) return Status::ok();
    {
        // Under the stream's lock, so that no other thread fills the buffer
        // between the look and the write.
        ::flockfile(stream);
#if PLATFORM_HAS_STDIO_EXT
        if (nothing_buffered(stream)) {
            // Nothing the C runtime holds would have gone first: the bytes go
            // straight to the descriptor in one write, as the buffered write
            // and its flush would have sent them, without the copy.
            int err = 0;
            {
                detail::WriteSignalGuard guard;
                err = write_fully(::fileno(stream), bytes);
                guard.note_result(err);
            }
            ::funlockfile(stream);
            if (err == 0) return Status::ok();
            return Error::from_os(err);
        }
#endif
        if (fits_in_buffer(stream, bytes.size())) {
            const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
            if (!whole) std::clearerr(stream);
            ::funlockfile(stream);
            if (whole) return Status::ok();
            return Error::custom(ErrorKind::Other, "failed to write whole buffer");
        }
        ::funlockfile(stream);
    }
    detail::WriteSignalGuard guard;
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    const int err = written == bytes.size() ? 0 : errno;
    guard.note_result(err);
    if (written == bytes.size()) return Status::ok();
    std::clearerr(stream);
    if (err != 0) return Error::from_os(err);
    return Error::custom(ErrorKind::Other, "failed to write whole buffer");
}

Status flush_stream(std::FILE* stream) {
    if (nothing_buffered(stream)) return Status::ok();
    detail::WriteSignalGuard guard;
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    const int err = flushed ? 0 : errno;
    guard.note_result(err);
    if (flushed) return Status::ok();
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
