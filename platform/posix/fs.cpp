// Files through plain file descriptors, so every failure keeps its errno.
#include <algorithm>
#include <cerrno>
#include <limits>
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
    // Past the file-size limit the write fails with EFBIG, and a FIFO whose
    // reader went away gives EPIPE, instead of a signal ending the process.
    const detail::WriteSignalGuard guard;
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
    fd = detail::above_standard_streams(fd);
    if (fd < 0) return Error::from_os(errno, p);
    return fd;
}

}  // namespace

Status write_file(std::string_view path, std::string_view bytes) {
    Result<int> fd = open_for_writing(path);
    if (!fd) return fd.error();
    Status written = write_all_fd(fd.value(), bytes, std::string(path));
    if (::close(fd.value()) != 0 && written.is_ok() && errno != EINTR) {
        return Error::from_os(errno, path);
    }
    return written;
}

Status write_new_file_synced(std::string_view path, std::string_view bytes) {
    const std::string p(path);
    int fd = -1;
    do {
        // O_EXCL with O_CREAT fails on anything already there, a symbolic
        // link included (dangling or not); O_NOFOLLOW says so explicitly.
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::from_os(errno, p);
    fd = detail::above_standard_streams(fd);
    if (fd < 0) {
        // The file is ours (made new just now) but cannot be kept open.
        const int err = errno;
        (void)::unlink(p.c_str());
        return Error::from_os(err, p);
    }
    Status done = write_all_fd(fd, bytes, p);
    if (done.is_ok()) {
        int rc = -1;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) done = Error::from_os(errno, p);
    }
    if (::close(fd) != 0 && done.is_ok() && errno != EINTR) done = Error::from_os(errno, p);
    if (!done.is_ok()) (void)::unlink(p.c_str());
    return done;
}

namespace {

// Reads from `fd` until end of file or `max_bytes` bytes.
Result<std::string> read_fd_up_to(int fd, std::size_t max_bytes, const std::string& path) {
    std::string data;
    char buffer[65536];
    while (data.size() < max_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_bytes - data.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return Error::from_os(errno, path);
        }
    }
    return data;
}

Result<int> open_for_reading(const std::string& path, int extra_flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    fd = detail::above_standard_streams(fd);
    if (fd < 0) return Error::from_os(errno, path);
    return fd;
}

class FdInputFile final : public InputFile {
public:
    FdInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FdInputFile() override { ::close(fd_); }
    FdInputFile(const FdInputFile&) = delete;
    FdInputFile& operator=(const FdInputFile&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return Error::from_os(errno, path_);
        }
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace

Result<std::string> read_file(std::string_view path) {
    return read_file_up_to(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_file_up_to(std::string_view path, std::size_t max_bytes) {
    const std::string p(path);
    Result<int> fd = open_for_reading(p, 0);
    if (!fd) return fd.error();
    Result<std::string> data = read_fd_up_to(fd.value(), max_bytes, p);
    ::close(fd.value());
    return data;
}

Result<std::unique_ptr<InputFile>> open_regular_file(std::string_view path) {
    const std::string p(path);
    // O_NONBLOCK: opening a FIFO without a writer (or a device that waits
    // for a carrier) returns at once instead of hanging; a regular file does
    // not care about the flag.
    Result<int> fd = open_for_reading(p, O_NONBLOCK);
    if (!fd) return fd.error();
    struct stat info {};
    if (::fstat(fd.value(), &info) != 0) {
        const int err = errno;
        ::close(fd.value());
        return Error::from_os(err, p);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd.value());
        return Error::custom(ErrorKind::InvalidInput, "not a regular file", p);
    }
    const int flags = ::fcntl(fd.value(), F_GETFL);
    if (flags != -1) (void)::fcntl(fd.value(), F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<InputFile>(std::make_unique<FdInputFile>(fd.value(), p));
}

Status create_fifo(std::string_view path) {
    const std::string p(path);
    if (::mkfifo(p.c_str(), 0600) != 0) return Error::from_os(errno, p);
    return Status::ok();
}

bool is_symlink(std::string_view path) {
    const std::string p(path);
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Result<std::unique_ptr<OutputFile>> create_output_file(std::string_view path) {
    Result<int> fd = open_for_writing(path);
    if (!fd) return fd.error();
    return std::unique_ptr<OutputFile>(std::make_unique<FdOutputFile>(fd.value(), std::string(path)));
}

namespace detail {

Status create_new_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string p = path.native();
    int fd = -1;
    do {
        // O_EXCL with O_CREAT fails on anything already there, a symbolic
        // link included (dangling or not); O_NOFOLLOW says so explicitly.
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::from_os(errno, p);
    Status done = write_all_fd(fd, bytes, p);
    if (::close(fd) != 0 && done.is_ok() && errno != EINTR) done = Error::from_os(errno, p);
    if (!done.is_ok()) (void)::unlink(p.c_str());
    return done;
}

Status create_dir_once(const std::string& path) {
    // Private to its owner: a shared temporary folder is readable by others.
    if (::mkdir(path.c_str(), 0700) == 0) return Status::ok();
    return Error::from_os(errno, path);
}

}  // namespace detail

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string p = path.native();
    int fd = -1;
    do {
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::from_os(errno, p);
    Status done = write_all_fd(fd, bytes, p);
    if (::close(fd) != 0 && done.is_ok() && errno != EINTR) done = Error::from_os(errno, p);
    return done;
}

}  // namespace platform
