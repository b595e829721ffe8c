// Child processes through posix_spawn. Every descriptor this layer opens is
// close-on-exec from birth (pipe2/open with O_CLOEXEC), and the child's own
// ends reach fds 0-2 only through dup2 in the spawn's file actions, so a
// child started on one thread never inherits the pipes of a child started
// concurrently on another.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/common/child_state.hpp"
#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/process.hpp"

namespace platform {

// ---------------------------------------------------------------------------
// Pipe
// ---------------------------------------------------------------------------

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void Pipe::close() {
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

Result<std::size_t> Pipe::read(char* buffer, std::size_t size) {
    if (!is_open()) return Error::custom(ErrorKind::InvalidInput, "pipe is closed");
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Error::from_os(errno);
    }
}

Status Pipe::write_all(std::string_view bytes) {
    detail::ignore_sigpipe_once();
    if (!is_open()) return Error::custom(ErrorKind::InvalidInput, "pipe is closed");
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_os(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::ok();
}

Result<std::string> Pipe::read_to_end() {
    std::string data;
    char buffer[65536];
    for (;;) {
        Result<std::size_t> n = read(buffer, sizeof buffer);
        if (!n) return n.error();
        if (n.value() == 0) return data;
        data.append(buffer, n.value());
    }
}

// ---------------------------------------------------------------------------
// Child
// ---------------------------------------------------------------------------

// Closes our pipe ends and reaps the child if it has already ended; never
// blocks.
Child::State::~State() {
    stdin_pipe.close();
    stdout_pipe.close();
    stderr_pipe.close();
    if (process_handle != -1 && !exit_status) {
        int status = 0;
        (void)::waitpid(static_cast<pid_t>(process_handle), &status, WNOHANG);
    }
}

Result<ExitStatus> Child::wait() {
    State& child = state();
    if (child.exit_status) return *child.exit_status;
    if (child.process_handle == -1) return Error::custom(ErrorKind::InvalidInput, "no child process to wait for");
    // A child that reads its standard input must see its end, or it may
    // never exit.
    child.stdin_pipe.close();
    int status = 0;
    pid_t r = -1;
    do {
        r = ::waitpid(static_cast<pid_t>(child.process_handle), &status, 0);
    } while (r == -1 && errno == EINTR);
    if (r == -1) return Error::from_os(errno);
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.code = 128u + static_cast<std::uint32_t>(result.signal);
    }
    child.exit_status = result;
    return result;
}

// ---------------------------------------------------------------------------
// spawn
// ---------------------------------------------------------------------------

namespace {

// Descriptors owned during spawn; closed on every path out.
struct FdList {
    std::vector<int> fds;
    FdList() = default;
    FdList(const FdList&) = delete;
    FdList& operator=(const FdList&) = delete;
    ~FdList() {
        for (int fd : fds) ::close(fd);
    }
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The inherited environment with the additions applied in order: a later
// setting of a name replaces any earlier one.
Result<std::vector<std::string>> child_environment(const LaunchOptions& launch) {
    std::vector<std::string> env = detail::raw_environment();
    for (const auto& [name, value] : launch.env) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
            return Error::custom(ErrorKind::InvalidInput, "invalid environment variable name or value: \"" + name + "\"");
        }
        const std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
        env.push_back(prefix + value);
    }
    return env;
}

class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
        // The child starts with default SIGPIPE handling and no blocked
        // signals, whatever this process (or the calling thread) uses.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t mask;
        sigemptyset(&mask);
        ::posix_spawnattr_setsigmask(&attr, &mask);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

}  // namespace

Result<Child> spawn(const LaunchOptions& launch) {
    detail::ignore_sigpipe_once();
    if (launch.program.empty() || has_nul(launch.program)) {
        return Error::custom(ErrorKind::InvalidInput, "invalid program name", launch.program);
    }
    for (const std::string& arg : launch.args) {
        if (has_nul(arg)) return Error::custom(ErrorKind::InvalidInput, "nul byte found in an argument", launch.program);
    }
    Result<std::vector<std::string>> env = child_environment(launch);
    if (!env) return env.error();

    FdList child_ends;  // closed in this process once the child has them
    Child child;
    Child::State& state = child.state();
    SpawnAttributes sa;
    const StdioMode modes[3] = {launch.stdin_mode, launch.stdout_mode, launch.stderr_mode};
    Pipe* parent_ends[3] = {&state.stdin_pipe, &state.stdout_pipe, &state.stderr_pipe};
    for (int target = 0; target < 3; ++target) {
        int child_fd = -1;
        if (modes[target] == StdioMode::Pipe) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_os(errno);
            const bool child_reads = target == 0;
            child_fd = child_reads ? fds[0] : fds[1];
            *parent_ends[target] = Pipe(child_reads ? fds[1] : fds[0]);
        } else if (modes[target] == StdioMode::Null) {
            child_fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (child_fd < 0) return Error::from_os(errno, "/dev/null");
        } else {
            continue;  // inherited as it is
        }
        child_ends.fds.push_back(child_fd);
        // dup2 onto 0-2 clears close-on-exec for the copy only (and for an
        // fd that already has that number, glibc clears the flag itself).
        ::posix_spawn_file_actions_adddup2(&sa.actions, child_fd, target);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launch.program.c_str()));
    for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env.value()) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH only for a name without a slash.
    const int rc = ::posix_spawnp(&pid, launch.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return Error::from_os(rc, launch.program);
    state.process_handle = pid;
    return child;
}

}  // namespace platform
