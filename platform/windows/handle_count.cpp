// Counting this process's open handles, and closing standard error (Windows).
#include "platform/testing/platform_testing.hpp"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace platform {

std::optional<std::size_t> open_handle_count() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return std::nullopt;
    return static_cast<std::size_t>(count);
}

void close_standard_error() {
    std::fflush(stderr);
    // Closing the descriptor closes the handle it wraps, the standard-error
    // handle itself when the runtime took it from there.
    (void)::_close(2);
    (void)::SetStdHandle(STD_ERROR_HANDLE, nullptr);
}

}  // namespace platform
