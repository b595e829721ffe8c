// Reading this process's standard input (Windows).
//
// ReadFile on the raw handle returns the bytes as they are: no CR LF
// translation and no end-of-file at Ctrl+Z, unlike the C runtime's text mode.
#include <windows.h>

#include "platform/stdio.hpp"

namespace platform {

Result<std::string> read_stdin_to_end() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string{};
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            // The writer closed its end of the pipe: end of input.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return bytes;
            return Error::from_os(static_cast<std::int64_t>(code));
        }
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

}  // namespace platform
