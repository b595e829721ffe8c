// Windows error codes (GetLastError values) to Error.
#include <windows.h>

#include <system_error>

// Also the Windows side of the internal error helpers (error_from_errno).
#include "platform/common/internal.hpp"
#include "platform/error.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// Groups Windows codes, including the two socket codes, into kinds. Any code not listed, such as
// ERROR_GEN_FAILURE, becomes Other.
ErrorKind kind_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_MOD_NOT_FOUND:
            return ErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_WRITE_PROTECT:
            return ErrorKind::PermissionDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return ErrorKind::AlreadyExists;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return ErrorKind::BrokenPipe;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ErrorKind::InvalidInput;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ErrorKind::StorageFull;
        case ERROR_OPERATION_ABORTED:
            return ErrorKind::Interrupted;
        case ERROR_HANDLE_EOF:
            return ErrorKind::UnexpectedEof;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ErrorKind::Unsupported;
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_IO_PENDING:
        case 10035:  // WSAEWOULDBLOCK
            return ErrorKind::WouldBlock;
        case 10048:  // WSAEADDRINUSE
            return ErrorKind::AddrInUse;
        default:
            return ErrorKind::Other;
    }
}

std::string system_message(DWORD code) {
    wchar_t buffer[2048];
    // Takes the system's own text for the code, with inserts ignored and language 0 so the system
    // picks the language. When there is no text, the message is "Unknown error".
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    if (n == 0) return "Unknown error";
    std::wstring_view text(buffer, n);
    // System texts end in a line break. Trailing CR, LF and spaces are cut, so messages are
    // single-line, as the Windows error test checks.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return detail::narrow_lossy(text);
}

}  // namespace

// os_code keeps the value as passed, while the kind and message lookups use it cast to DWORD.
Error Error::from_os(std::int64_t os_code, std::string_view path) {
    const DWORD code = static_cast<DWORD>(os_code);
    Error e;
    e.kind = kind_of(code);
    e.os_code = os_code;
    e.message = system_message(code);
    e.path = path;
    return e;
}

namespace detail {

// errno values from the C runtime and std::filesystem are the runtime's own
// numbering, not Windows codes: no os_code.
Error error_from_errno(int err, std::string_view path) {
    // The kind comes from the errno value, and the text from the C++ generic category.
    return Error::custom(kind_from_errno(err), std::generic_category().message(err), path);
}

}  // namespace detail

}  // namespace platform
