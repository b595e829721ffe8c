// Counting this process's open file descriptors, and closing standard error (POSIX).
#include "platform/testing/platform_testing.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

std::optional<std::size_t> open_handle_count() {
    // Every entry of /proc/self/fd is an open descriptor, the one of the
    // directory listing itself included.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;
}

void close_standard_error() {
    std::fflush(stderr);
    ::close(STDERR_FILENO);
}

}  // namespace platform
