// Counting this process's open handles (Windows).
#include "platform/testing/platform_testing.hpp"

#include <windows.h>

namespace platform {

std::optional<std::size_t> open_handle_count() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return std::nullopt;
    return static_cast<std::size_t>(count);
}

}  // namespace platform
