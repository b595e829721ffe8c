// Publishing a file under its final name without replacing another (POSIX).
#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"

namespace platform {

Status rename_no_replace(std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    // A hard link fails atomically with EEXIST when the target exists; the
    // source name is removed afterwards.
    if (::link(source.c_str(), target.c_str()) == 0) {
        // The complete file is published now; a source name that cannot be
        // removed is left behind rather than reported as a failure to publish.
        (void)::unlink(source.c_str());
        return {};
    }
    const int link_error = errno;
    if (link_error == EEXIST) {
        return Error::custom(ErrorKind::AlreadyExists, "destination already exists", target);
    }
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != EMLINK) {
        return Error::from_os(link_error, target);
    }
    // File systems without hard links: check, then rename. The window between
    // the two steps is the best these file systems allow.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        return Error::custom(ErrorKind::AlreadyExists, "destination already exists", target);
    }
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        return Error::from_os(errno, target);
    }
    return {};
}

Status rename_replace(std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    if (std::rename(source.c_str(), target.c_str()) != 0) return Error::from_os(errno, target);
    return {};
}

namespace detail {

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return Error::from_os(errno, to.native());
    return {};
}

}  // namespace detail

}  // namespace platform
