// Child processes through posix_spawn. Every descriptor this layer opens is
// close-on-exec from birth (pipe2/open with O_CLOEXEC), and the child's own
// ends reach fds 0-2 only through dup2 in the spawn's file actions, so a
// child started on one thread never inherits the pipes of a child started
// concurrently on another.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/common/child_state.hpp"
#include "platform/common/internal.hpp"
#include "platform/env.hpp"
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
    const detail::WriteSignalGuard guard;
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

// Descriptors owned during spawn (one per standard stream at most); closed
// on every path out.
struct FdList {
    int fds[3] = {-1, -1, -1};
    int count = 0;
    FdList() = default;
    FdList(const FdList&) = delete;
    FdList& operator=(const FdList&) = delete;
    ~FdList() {
        for (int i = 0; i < count; ++i) ::close(fds[i]);
    }
    void add(int fd) { fds[count++] = fd; }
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

// The program to execute for `name`: itself when it holds a slash, else the
// first executable file of that name in this process's PATH (as
// posix_spawnp searches it). Done before fork: the search allocates.
std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const std::optional<std::string> path = get_env("PATH");
    const std::string_view dirs = path ? std::string_view(*path) : std::string_view("/bin:/usr/bin");
    std::string candidate;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string_view::npos) end = dirs.size();
        candidate.assign(end == start ? std::string_view(".") : dirs.substr(start, end - start));
        candidate += '/';
        candidate += name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return name;
}

// Starts a child that is killed when the thread that started it ends (with
// this process, in practice): fork, then in the child the parent-death
// signal, the standard streams, the signal state, exec. Between fork and
// exec only calls that are safe in a forked copy of a threaded process run.
// An exec failure comes back through a close-on-exec pipe.
Result<pid_t> fork_exec_ending_with_parent(const std::string& program, char* const argv[], char* const envp[],
                                           const int child_fds[3], bool own_group) {
    const std::string resolved = resolve_program(program);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Error::from_os(errno);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return Error::from_os(err);
    }
    if (pid == 0) {
        int err = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
        // A process group of its own, which a time limit ends as a whole.
        if (err == 0 && own_group && ::setpgid(0, 0) != 0) err = errno;
        // The parent may have gone before the request took effect.
        if (err == 0 && ::getppid() != parent) ::_exit(127);
        for (int target = 0; target < 3 && err == 0; ++target) {
            const int fd = child_fds[target];
            if (fd < 0) continue;
            if (fd == target) {
                if (::fcntl(fd, F_SETFD, 0) != 0) err = errno;
            } else if (::dup2(fd, target) < 0) {
                err = errno;
            }
        }
        if (err == 0) {
            struct sigaction default_action;
            std::memset(&default_action, 0, sizeof default_action);
            default_action.sa_handler = SIG_DFL;
            sigemptyset(&default_action.sa_mask);
            (void)::sigaction(SIGPIPE, &default_action, nullptr);
            sigset_t none;
            sigemptyset(&none);
            (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(resolved.c_str(), argv, envp);
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t got = -1;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Error::from_os(err, program);
    }
    return pid;
}

}  // namespace

Result<Child> spawn(const LaunchOptions& launch) {
    // An OS path is already the bytes exec wants.
    const std::string& program = launch.native_program ? launch.native_program->native() : launch.program;
    if (program.empty() || has_nul(program)) {
        return Error::custom(ErrorKind::InvalidInput, "invalid program name", program);
    }
    for (const std::string& arg : launch.args) {
        if (has_nul(arg)) return Error::custom(ErrorKind::InvalidInput, "nul byte found in an argument", program);
    }
    Result<std::vector<std::string>> env = child_environment(launch);
    if (!env) return env.error();

    FdList child_ends;  // closed in this process once the child has them
    Child child;
    Child::State& state = child.state();
    SpawnAttributes sa;
    const StdioMode modes[3] = {launch.stdin_mode, launch.stdout_mode, launch.stderr_mode};
    Pipe* parent_ends[3] = {&state.stdin_pipe, &state.stdout_pipe, &state.stderr_pipe};
    int child_fds[3] = {-1, -1, -1};
    for (int target = 0; target < 3; ++target) {
        int child_fd = -1;
        if (modes[target] == StdioMode::Pipe) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_os(errno);
            fds[0] = detail::above_standard_streams(fds[0]);
            fds[1] = detail::above_standard_streams(fds[1]);
            if (fds[0] < 0 || fds[1] < 0) {
                const int err = errno;
                for (const int fd : fds) {
                    if (fd >= 0) ::close(fd);
                }
                return Error::from_os(err);
            }
            const bool child_reads = target == 0;
            child_fd = child_reads ? fds[0] : fds[1];
            *parent_ends[target] = Pipe(child_reads ? fds[1] : fds[0]);
        } else if (modes[target] == StdioMode::Null) {
            child_fd = detail::above_standard_streams(
                ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (child_fd < 0) return Error::from_os(errno, "/dev/null");
        } else {
            continue;  // inherited as it is
        }
        child_ends.add(child_fd);
        child_fds[target] = child_fd;
        // dup2 onto 0-2 clears close-on-exec for the copy only (and for an
        // fd that already has that number, glibc clears the flag itself).
        ::posix_spawn_file_actions_adddup2(&sa.actions, child_fd, target);
    }

    // Both lists end with a null pointer.
    std::vector<char*> argv(launch.args.size() + 2);
    argv[0] = const_cast<char*>(program.c_str());
    for (std::size_t i = 0; i < launch.args.size(); ++i) argv[i + 1] = const_cast<char*>(launch.args[i].c_str());
    std::vector<char*> envp(env.value().size() + 1);
    for (std::size_t i = 0; i < env.value().size(); ++i) envp[i] = env.value()[i].data();

    if (launch.end_with_parent) {
        Result<pid_t> started = fork_exec_ending_with_parent(program, argv.data(), envp.data(), child_fds,
                                                                   launch.time_limit.has_value());
        if (!started) return started.error();
        state.process_handle = started.value();
        return child;
    }

    if (launch.time_limit) {
        ::posix_spawnattr_setpgroup(&sa.attr, 0);
        short flags = 0;
        ::posix_spawnattr_getflags(&sa.attr, &flags);
        ::posix_spawnattr_setflags(&sa.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    }
    pid_t pid = -1;
    // posix_spawnp searches PATH only for a name without a slash.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return Error::from_os(rc, program);
    state.process_handle = pid;
    return child;
}

namespace detail {

void ask_child_group_to_stop(std::intptr_t process_handle) {
    if (process_handle > 0) (void)::kill(-static_cast<pid_t>(process_handle), SIGTERM);
}

void force_child_group_to_stop(std::intptr_t process_handle) {
    if (process_handle > 0) (void)::kill(-static_cast<pid_t>(process_handle), SIGKILL);
}

}  // namespace detail

}  // namespace platform
