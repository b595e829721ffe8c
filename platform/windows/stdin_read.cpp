// Reading this process's standard input (Windows).
//
// ReadFile on the raw handle returns the bytes as they are: no CR LF
// translation and no end-of-file at Ctrl+Z, unlike the C runtime's text mode.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/platform.hpp"
#include "platform/stdio.hpp"

namespace platform {

Result<std::string> read_stdin_up_to(std::size_t max_bytes) {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string{};
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() < max_bytes) {
        const auto want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - bytes.size()));
        DWORD got = 0;
        if (!::ReadFile(input, buffer, want, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            // The writer closed its end of the pipe: end of input.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
            // A closed standard input, or a handle that cannot be read at all
            // (what a program started with its input closed gets): no input,
            // as a closed descriptor is on POSIX.
            if (code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION) break;
            return Error::from_os(static_cast<std::int64_t>(code));
        }
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

Result<std::string> read_stdin_to_end() { return read_stdin_up_to(std::numeric_limits<std::size_t>::max()); }

}  // namespace platform
