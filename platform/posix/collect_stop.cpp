// Reading a child's pipe until the child has ended (POSIX): the reader
// waits in poll on the pipe and on a pipe of its own that stop() writes to.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/common/internal.hpp"

namespace platform::detail {

struct ReadStop::State {
    int wake[2] = {-1, -1};  // stop() writes a byte; readers poll the other end
    std::atomic<bool> stopped{false};
};

ReadStop::ReadStop() : state_(std::make_unique<State>()) {
    if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake[0] = state_->wake[1] = -1;
}

ReadStop::~ReadStop() {
    for (int fd : state_->wake) {
        if (fd >= 0) ::close(fd);
    }
}

bool ReadStop::usable() const { return state_->wake[0] >= 0; }

void ReadStop::stop() {
    if (state_->stopped.exchange(true) || !usable()) return;
    const char byte = 1;
    // Never read, so it stays readable for every reader; the pipe is ours
    // and open at both ends, so no SIGPIPE.
    while (::write(state_->wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

namespace {

// What the pipe holds right now, in bytes.
std::size_t bytes_held(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
}

}  // namespace

std::string drain_until_stopped(Pipe& pipe, ReadStop& stop) {
    std::string bytes;
    if (!pipe.is_open()) return bytes;
    const int fd = static_cast<int>(pipe.native_handle());
    const int wake = stop.state().wake[0];
    std::vector<char> chunk(64 * 1024);
    // Once stopped: how much is left to take of what the pipe held then.
    std::optional<std::size_t> left;
    for (;;) {
        std::size_t want = chunk.size();
        if (!left) {
            pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            const int ready = ::poll(watched, wake >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Stopped: the child's output is all in the pipe; what a
            // descendant adds from now on is not waited for.
            if (wake >= 0 && (watched[1].revents & POLLIN) != 0) left = bytes_held(fd);
        }
        if (left) {
            if (*left == 0) break;
            want = std::min(want, *left);
        }
        const ssize_t n = ::read(fd, chunk.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
        if (left) *left -= static_cast<std::size_t>(n);
    }
    pipe.close();
    return bytes;
}

}  // namespace platform::detail
