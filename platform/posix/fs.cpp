// Files through plain file descriptors, so every failure keeps its errno.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"
#include "platform/posix/posix_internal.hpp"

namespace platform {

namespace {

Status write_all_fd(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_os(errno, path);
        }
        if (n == 0) return Error::custom(ErrorKind::Other, "failed to write whole buffer", path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::ok();
}

class FdOutputFile final : public OutputFile {
public:
    FdOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FdOutputFile() override { ::close(fd_); }
    FdOutputFile(const FdOutputFile&) = delete;
    FdOutputFile& operator=(const FdOutputFile&) = delete;

    Status write_all(std::string_view bytes) override { return write_all_fd(fd_, bytes, path_); }
    // Writes go straight to the descriptor; nothing is buffered here.
    Status flush() override { return Status::ok(); }

private:
    int fd_;
    std::string path_;
};

Result<int> open_for_writing(std::string_view path) {
    const std::string p(path);
    int fd = -1;
    do {
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::from_os(errno, p);
    return fd;
}

}  // namespace

Status write_file(std::string_view path, std::string_view bytes) {
    detail::ignore_sigpipe_once();
    Result<int> fd = open_for_writing(path);
    if (!fd) return fd.error();
    Status written = write_all_fd(fd.value(), bytes, std::string(path));
    if (::close(fd.value()) != 0 && written.is_ok() && errno != EINTR) {
        return Error::from_os(errno, std::string(path));
    }
    return written;
}

Result<std::string> read_file(std::string_view path) {
    const std::string p(path);
    int fd = -1;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::from_os(errno, p);
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return Error::from_os(err, p);
        }
    }
    ::close(fd);
    return data;
}

Result<std::unique_ptr<OutputFile>> create_output_file(std::string_view path) {
    detail::ignore_sigpipe_once();
    Result<int> fd = open_for_writing(path);
    if (!fd) return fd.error();
    return std::unique_ptr<OutputFile>(std::make_unique<FdOutputFile>(fd.value(), std::string(path)));
}

namespace detail {

Status create_dir_once(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return Status::ok();
    return Error::from_os(errno, path);
}

}  // namespace detail

}  // namespace platform
