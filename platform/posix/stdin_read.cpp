// Reading this process's standard input (POSIX).
#include <cerrno>

#include <unistd.h>

#include "platform/stdio.hpp"

namespace platform {

Result<std::string> read_stdin_to_end() {
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return bytes;
        if (errno == EINTR) continue;
        // No standard input at all (closed descriptor) reads as empty.
        if (errno == EBADF) return std::string{};
        return Error::from_os(errno);
    }
}

}  // namespace platform
