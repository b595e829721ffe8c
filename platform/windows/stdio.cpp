// The process's own standard streams.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/stdio.hpp"
#include "platform/utf8.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

void detail::use_binary_stdio() {
    static const bool binary = [] {
        (void)::_setmode(::_fileno(stdout), _O_BINARY);
        (void)::_setmode(::_fileno(stderr), _O_BINARY);
        return true;
    }();
    (void)binary;
}

void use_binary_standard_streams() { detail::use_binary_stdio(); }

namespace {

// A console shows text in its own code page, so UTF-8 written to it as
// bytes comes out garbled. Text for a console goes through WriteConsoleW
// instead; a character split between two writes is held back until its
// last byte arrives.
struct ConsoleStream {
    std::mutex lock;
    std::string pending;  // an incomplete UTF-8 sequence from the last write
};

ConsoleStream& console_stream(std::FILE* stream) {
    static ConsoleStream out;
    static ConsoleStream err;
    return stream == stdout ? out : err;
}

HANDLE console_handle_of(std::FILE* stream) {
    HANDLE h = ::GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    DWORD mode = 0;
    return ::GetConsoleMode(h, &mode) ? h : nullptr;
}

Status write_console(std::FILE* stream, HANDLE console, std::string_view bytes) {
    ConsoleStream& state = console_stream(stream);
    std::lock_guard<std::mutex> guard(state.lock);
    // Whatever the C runtime still buffers was written earlier: it goes first.
    std::fflush(stream);
    std::string text = std::move(state.pending);
    state.pending.clear();
    text.append(bytes);
    const std::size_t keep = utf8::incomplete_tail(text);
    state.pending = text.substr(text.size() - keep);
    text.resize(text.size() - keep);
    const std::u16string wide = detail::utf8_to_utf16_lossy(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        DWORD written = 0;
        if (!::WriteConsoleW(console, reinterpret_cast<const wchar_t*>(wide.data()) + done, chunk, &written,
                             nullptr)) {
            return Error::from_os(::GetLastError());
        }
        if (written == 0) return Error::custom(ErrorKind::Other, "failed to write whole buffer");
        done += written;
    }
    return Status::ok();
}

Status write_stream(std::FILE* stream, std::string_view bytes) {
    detail::use_binary_stdio();
    if (bytes.empty()) return Status::ok();
    if (HANDLE console = console_handle_of(stream)) return write_console(stream, console, bytes);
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
    detail::use_binary_stdio();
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
