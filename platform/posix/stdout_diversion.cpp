// Standard output pointed at standard error for the length of a run (POSIX).
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/stdout_diversion.hpp"

namespace platform {

namespace {

class PosixStdoutDiversion final : public StdoutDiversion {
public:
    explicit PosixStdoutDiversion(int report_fd) : report_fd_(report_fd) {}
    ~PosixStdoutDiversion() override {
        // What went to the diverted stdout so far belongs to standard error.
        std::fflush(stdout);
        while (::dup2(report_fd_, STDOUT_FILENO) < 0 && errno == EINTR) {
        }
        ::close(report_fd_);
    }
    PosixStdoutDiversion(const PosixStdoutDiversion&) = delete;
    PosixStdoutDiversion& operator=(const PosixStdoutDiversion&) = delete;

    Status write_all(std::string_view bytes) override {
        detail::WriteSignalGuard guard;
        while (!bytes.empty()) {
            const ssize_t n = ::write(report_fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                guard.note_result(err);
                return Error::from_os(err);
            }
            if (n == 0) {
                guard.note_result(0);
                return Error::custom(ErrorKind::Other, "failed to write whole buffer");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        // Written whole: no signal was raised, none to look for.
        guard.note_result(0);
        return Status::ok();
    }

private:
    int report_fd_;
};

}  // namespace

Result<std::unique_ptr<StdoutDiversion>> divert_stdout_to_stderr() {
    // Above the standard three and close-on-exec: children never see it.
    const int report_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report_fd < 0) return Error::from_os(errno);
    // Stray output goes where standard error goes; with standard error
    // closed, nowhere (the null device), but never into the report.
    int source = STDERR_FILENO;
    int null_fd = -1;
    if (::fcntl(STDERR_FILENO, F_GETFD) < 0) {
        null_fd = detail::above_standard_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null_fd < 0) {
            const int err = errno;
            ::close(report_fd);
            return Error::from_os(err, "/dev/null");
        }
        source = null_fd;
    }
    int rc = -1;
    do {
        rc = ::dup2(source, STDOUT_FILENO);
    } while (rc < 0 && errno == EINTR);
    const int err = errno;
    if (null_fd >= 0) ::close(null_fd);
    if (rc < 0) {
        ::close(report_fd);
        return Error::from_os(err);
    }
    // Bytes the C library still holds for standard output (printed before
    // main without a line end, say) are stray output like the rest: they
    // follow standard output to its new place, never ahead of the report.
    std::fflush(stdout);
    return std::unique_ptr<StdoutDiversion>(std::make_unique<PosixStdoutDiversion>(report_fd));
}

}  // namespace platform
