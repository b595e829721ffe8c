// Running a function in a forked copy of this process (POSIX), for tests.
#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/platform_testing.hpp"

namespace platform {

namespace {

Result<ExitStatus> wait_for_copy(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error::from_os(errno);
    }
    ExitStatus ended;
    if (WIFSIGNALED(status)) {
        ended.signal = WTERMSIG(status);
        ended.code = 128u + static_cast<std::uint32_t>(ended.signal);
    } else {
        ended.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return ended;
}

std::string read_to_end(int fd) {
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

}  // namespace

Result<ExitStatus> run_in_forked_child(void (*body)()) {
    // Buffered output would otherwise be written twice, once by each copy.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return Error::from_os(errno);
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return wait_for_copy(pid);
}

Result<ForkedOutput> run_in_forked_child_with_output(void (*body)(void*), void* context) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0) return Error::from_os(errno);
    if (::pipe(err) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return Error::from_os(error);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        return Error::from_os(error);
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        body(context);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    ForkedOutput ended;
    // One stream is read to its end before the other: what the copies of
    // the tests write to standard error fits in the pipe meanwhile.
    ended.out = read_to_end(out[0]);
    ended.err = read_to_end(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    Result<ExitStatus> status = wait_for_copy(pid);
    if (!status.is_ok()) return status.error();
    ended.status = status.value();
    return ended;
}

}  // namespace platform
