// Reading this process's standard input (POSIX).
#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

#include "platform/stdio.hpp"

namespace platform {

Result<std::string> read_stdin_up_to(std::size_t max_bytes) {
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() < max_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_bytes - bytes.size());
        const ssize_t n = ::read(STDIN_FILENO, buffer, want);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // No standard input at all (a closed descriptor) is the end of input.
        if (errno == EBADF) break;
        return Error::from_os(errno);
    }
    return bytes;
}

Result<std::string> read_stdin_to_end() { return read_stdin_up_to(std::numeric_limits<std::size_t>::max()); }

}  // namespace platform
