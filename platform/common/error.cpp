/*
 * Names the kinds of error and builds the text of an Error: error_kind_name finds a kind's name in
 * one packed text, diagnostic() joins the message, the OS code when set, that name and the path
 * when set, and custom() fills an Error from a kind, message and path alone.
 */
#include <system_error>

#include "platform/error.hpp"

namespace platform {

std::string_view error_kind_name(ErrorKind kind) {
    // The names in the order of ErrorKind, each ended by a NUL: one text
    // rather than a table of addresses or a branch per kind.
    static constexpr char kNames[] =
        "NotFound\0PermissionDenied\0AlreadyExists\0WouldBlock\0AddrInUse\0BrokenPipe\0InvalidInput\0"
        "InvalidData\0StorageFull\0Interrupted\0UnexpectedEof\0Unsupported\0Other";
    // A value past Other is read as Other.
    auto index = static_cast<unsigned>(kind);
    if (index > static_cast<unsigned>(ErrorKind::Other)) index = static_cast<unsigned>(ErrorKind::Other);
    const char* name = kNames;
    // Steps over one name and its NUL per index: index 2 skips "NotFound" and "PermissionDenied"
    // to reach "AlreadyExists".
    for (; index > 0; --index) name += std::char_traits<char>::length(name) + 1;
    return name;
}

Error::Error(const Error& other) = default;
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

// E.g. message "cannot open", OS code 2, kind NotFound, path "x" give "cannot open (os error 2,
// kind NotFound) at path "x"".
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
