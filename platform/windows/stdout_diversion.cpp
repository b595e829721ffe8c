// Standard output pointed at standard error for the length of a run
// (Windows): the standard-output handle for this process's own writes and
// for children that inherit it, and the C runtime's descriptor 1 (which
// stdout and std::cout write through).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/stdout_diversion.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

class WindowsStdoutDiversion final : public StdoutDiversion {
public:
    WindowsStdoutDiversion(HANDLE original, HANDLE report, int saved_fd)
        : original_(original), report_(report), saved_fd_(saved_fd) {}
    ~WindowsStdoutDiversion() override {
        std::fflush(stdout);
        HANDLE restored = original_;
        if (saved_fd_ >= 0) {
            // Moving descriptor 1 away closed the original handle; the
            // runtime's saved copy becomes descriptor 1 and standard output
            // again.
            (void)::_dup2(saved_fd_, 1);
            (void)::_close(saved_fd_);
            const auto fd_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(1));
            if (fd_handle != INVALID_HANDLE_VALUE && fd_handle != nullptr) restored = fd_handle;
        }
        (void)::SetStdHandle(STD_OUTPUT_HANDLE, restored);
        ::CloseHandle(report_);
    }
    WindowsStdoutDiversion(const WindowsStdoutDiversion&) = delete;
    WindowsStdoutDiversion& operator=(const WindowsStdoutDiversion&) = delete;

    Status write_all(std::string_view bytes) override {
        DWORD mode = 0;
        if (::GetConsoleMode(report_, &mode)) {
            // A console shows text in its own code page: give it UTF-16.
            const std::u16string wide = detail::utf8_to_utf16_lossy(bytes);
            std::size_t done = 0;
            while (done < wide.size()) {
                const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
                DWORD written = 0;
                if (!::WriteConsoleW(report_, reinterpret_cast<const wchar_t*>(wide.data()) + done, chunk, &written,
                                     nullptr)) {
                    return Error::from_os(::GetLastError());
                }
                if (written == 0) return Error::custom(ErrorKind::Other, "failed to write whole buffer");
                done += written;
            }
            return Status::ok();
        }
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(report_, bytes.data(), chunk, &written, nullptr)) return Error::from_os(::GetLastError());
            if (written == 0) return Error::custom(ErrorKind::Other, "failed to write whole buffer");
            bytes.remove_prefix(written);
        }
        return Status::ok();
    }

private:
    HANDLE original_;
    HANDLE report_;
    int saved_fd_;
};

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

Result<std::unique_ptr<StdoutDiversion>> divert_stdout_to_stderr() {
    // The copy of descriptor 1 kept to be put back takes its mode from now:
    // binary, so that standard output is binary again after the diversion.
    detail::use_binary_stdio();
    const HANDLE original = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(original)) return Error::custom(ErrorKind::NotFound, "there is no standard output to keep");
    // A private, non-inheritable copy for the report.
    HANDLE report = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &report, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return Error::from_os(::GetLastError());
    }
    // Stray output goes where standard error goes; with standard error
    // closed, nowhere (the null device), but never into the report.
    int source_fd = 2;
    int null_fd = -1;
    if (!usable(::GetStdHandle(STD_ERROR_HANDLE))) {
        null_fd = ::_open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        source_fd = null_fd;
    }
    // The C runtime's descriptor 1 follows too; its own copy of the
    // original is kept to be put back.
    int saved_fd = ::_dup(1);
    HANDLE diverted = ::GetStdHandle(STD_ERROR_HANDLE);
    if (saved_fd >= 0) {
        if (source_fd >= 0 && ::_dup2(source_fd, 1) == 0) {
            (void)::_setmode(1, _O_BINARY);
            const auto fd_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(1));
            if (usable(fd_handle)) diverted = fd_handle;
        } else {
            (void)::_close(saved_fd);
            saved_fd = -1;
        }
    }
    if (null_fd >= 0) (void)::_close(null_fd);
    (void)::SetStdHandle(STD_OUTPUT_HANDLE, diverted);
    // Bytes the C runtime still holds for standard output (printed before
    // main without a line end, say) are stray output like the rest: they
    // follow standard output to its new place, never ahead of the report.
    std::fflush(stdout);
    return std::unique_ptr<StdoutDiversion>(std::make_unique<WindowsStdoutDiversion>(original, report, saved_fd));
}

}  // namespace platform
