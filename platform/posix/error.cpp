// Operating-system error codes (errno values) to Error.
#include <cerrno>
#include <system_error>

#include "platform/common/internal.hpp"
#include "platform/error.hpp"

namespace platform {

Error Error::from_os(std::int64_t os_code, std::string_view path) {
    const int code = static_cast<int>(os_code);
    Error e;
    e.kind = detail::kind_from_errno(code);
    // Linux-specific numbers the portable table does not cover.
    if (code == EDQUOT) e.kind = ErrorKind::StorageFull;
    if (code == ENOSYS) e.kind = ErrorKind::Unsupported;
    e.os_code = os_code;
    e.message = std::system_category().message(code);
    e.path = path;
    return e;
}

namespace detail {

Error error_from_errno(int err, std::string_view path) { return Error::from_os(err, path); }

}  // namespace detail

}  // namespace platform
