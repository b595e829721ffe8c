#include <system_error>

#include "platform/error.hpp"

namespace platform {

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound: return "NotFound";
        case ErrorKind::PermissionDenied: return "PermissionDenied";
        case ErrorKind::AlreadyExists: return "AlreadyExists";
        case ErrorKind::WouldBlock: return "WouldBlock";
        case ErrorKind::AddrInUse: return "AddrInUse";
        case ErrorKind::BrokenPipe: return "BrokenPipe";
        case ErrorKind::InvalidInput: return "InvalidInput";
        case ErrorKind::InvalidData: return "InvalidData";
        case ErrorKind::StorageFull: return "StorageFull";
        case ErrorKind::Interrupted: return "Interrupted";
        case ErrorKind::UnexpectedEof: return "UnexpectedEof";
        case ErrorKind::Unsupported: return "Unsupported";
        case ErrorKind::Other: return "Other";
    }
    return "Other";
}

Error::Error(const Error& other) = default;
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

std::string Error::diagnostic() const {
    std::string text = message;
    if (os_code) {
        text += " (os error ";
        text += std::to_string(*os_code);
        text += ", kind ";
    } else {
        text += " (kind ";
    }
    text += error_kind_name(kind);
    text += ')';
    if (!path.empty()) {
        text += " at path \"";
        text += path;
        text += '"';
    }
    return text;
}

Error Error::custom(ErrorKind kind, std::string_view message, std::string_view path) {
    Error e;
    e.kind = kind;
    e.message = message;
    e.path = path;
    return e;
}

}  // namespace platform
