// Running a function in a forked copy of this process (POSIX), for tests.
#include <cerrno>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/platform_testing.hpp"

namespace platform {

Result<ExitStatus> run_in_forked_child(void (*body)()) {
    // Buffered output would otherwise be written twice, once by each copy.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return Error::from_os(errno);
    if (pid == 0) {
        body();
        ::_exit(0);
    }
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

}  // namespace platform
