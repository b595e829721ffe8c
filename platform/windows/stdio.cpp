// The process's own standard streams.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// Reports and captured output are byte strings: the C runtime must not turn
// "\n" into "\r\n" on the way out. Set once, before main, in every program
// that writes through this layer.
[[maybe_unused]] const bool g_binary_stdio = [] {
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
}();

Status write_stream(std::FILE* stream, std::string_view bytes) {
    if (bytes.empty()) return Status::ok();
    errno = 0;
    ::SetLastError(0);
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    if (written == bytes.size()) return Status::ok();
    const int err = errno;
    std::clearerr(stream);
    // The runtime reports a closed pipe as EINVAL/EPIPE; the Windows code is
    // more precise when it is there.
    const DWORD last = ::GetLastError();
    if (last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE) return Error::from_os(last);
    if (err != 0) return detail::error_from_errno(err);
    return Error::custom(ErrorKind::Other, "failed to write whole buffer");
}

Status flush_stream(std::FILE* stream) {
    errno = 0;
    ::SetLastError(0);
    if (std::fflush(stream) == 0) return Status::ok();
    const int err = errno;
    std::clearerr(stream);
    const DWORD last = ::GetLastError();
    if (last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE) return Error::from_os(last);
    if (err != 0) return detail::error_from_errno(err);
    return Error::custom(ErrorKind::Other, "failed to flush");
}

HANDLE stdout_handle() {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// A terminal emulator of the msys/cygwin family connects programs through
// named pipes called like "\msys-<hash>-pty0-to-master".
bool is_msys_pty(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_PIPE) return false;
    alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)];
    if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer, sizeof buffer)) return false;
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
    const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    const bool family = name.rfind(L"\\msys-", 0) == 0 || name.rfind(L"\\cygwin-", 0) == 0;
    return family && name.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace

Status write_stdout(std::string_view bytes) { return write_stream(stdout, bytes); }
Status flush_stdout() { return flush_stream(stdout); }
Status write_stderr(std::string_view bytes) { return write_stream(stderr, bytes); }
Status flush_stderr() { return flush_stream(stderr); }

bool stdout_is_terminal() {
    HANDLE h = stdout_handle();
    if (h == nullptr) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) return true;
    return is_msys_pty(h);
}

std::optional<std::uint16_t> get_console_text_attribute() {
    HANDLE h = stdout_handle();
    if (h == nullptr) return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
    return static_cast<std::uint16_t>(info.wAttributes);
}

void set_console_text_attribute(std::uint16_t attribute) {
    // Looked up afresh each time: the standard handle may have changed.
    HANDLE h = stdout_handle();
    if (h != nullptr) (void)::SetConsoleTextAttribute(h, attribute);
}

}  // namespace platform
