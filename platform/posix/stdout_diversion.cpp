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
        const detail::SigpipeGuard guard;
        while (!bytes.empty()) {
            const ssize_t n = ::write(report_fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error::from_os(errno);
            }
            if (n == 0) return Error::custom(ErrorKind::Other, "failed to write whole buffer");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return Status::ok();
    }

private:
    int report_fd_;
};

}  // namespace

Result<std::unique_ptr<StdoutDiversion>> divert_stdout_to_stderr() {
    std::fflush(stdout);
    // Above the standard three and close-on-exec: children never see it.
    const int report_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report_fd < 0) return Error::from_os(errno);
    int rc = -1;
    do {
        rc = ::dup2(STDERR_FILENO, STDOUT_FILENO);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int err = errno;
        ::close(report_fd);
        return Error::from_os(err);
    }
    return std::unique_ptr<StdoutDiversion>(std::make_unique<PosixStdoutDiversion>(report_fd));
}

}  // namespace platform
