// Process-wide facts and controls: arguments, executable path, threads,
// exiting, backtraces, OS randomness.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/process_end.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"

#ifndef PELK_TARGET_TRIPLE
// Used only when PELK_TARGET_TRIPLE is not already defined; target_triple returns this text
// unchanged.
#define PELK_TARGET_TRIPLE "x86_64-unknown-linux-gnu"
#endif

namespace platform {

// Reads /proc/self/cmdline whole and splits it at each NUL: "a\0\0bc\0" gives "a", "", "bc". The
// final NUL adds no empty argument, because start then equals the size. An empty file gives no
// arguments. One argument that is not valid UTF-8 fails the whole call.
Result<std::vector<std::string>> process_arguments() {
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::custom(ErrorKind::NotFound, "cannot read the process arguments", "/proc/self/cmdline");
    // As much as can be read: a read error ends the text where it stands.
    std::string raw;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file. Any error other than EINTR keeps what was already read.
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        // Takes a last argument that has no closing NUL.
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& arg : args) {
        if (!utf8::is_valid(arg)) {
            return Error::custom(ErrorKind::InvalidData, "process argument is not valid UTF-8: \"" + arg + "\"");
        }
    }
    return args;
}

// readlink neither adds a NUL nor reports truncation, so a result that fills the buffer may be
// cut. The buffer is then doubled (256, then 512 and so on) and the read is tried again.
Result<std::string> current_exe_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return Error::from_os(errno, "/proc/self/exe");
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view exe_suffix() { return ""; }
std::string_view target_triple() { return PELK_TARGET_TRIPLE; }
char path_separator() { return '/'; }

// _Exit runs no atexit or quick_exit handlers, so the temporary directories are removed and both
// streams flushed here first.
void exit_process(int status) {
    remove_live_temp_dirs();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// abort skips the exit handlers too, so the removal happens here.
void fail_fast_abort() {
    remove_live_temp_dirs();
    std::abort();
}

// The kernel's thread id, not the pthread_t value.
std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

// If the cut splits a multi-byte character, bytes are dropped from the end until the name is valid
// UTF-8 again.
void set_os_thread_name(std::string_view name) {
    // The kernel keeps 15 bytes; cut at a character boundary.
    std::string cut(name.substr(0, 15));
    while (!cut.empty() && !utf8::is_valid(cut)) cut.pop_back();
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

// Counts the CPUs in this process's affinity mask. If that fails, it falls back to the hardware
// count, and if that is also unknown it returns nullopt.
std::optional<std::size_t> available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw > 0) return hw;
    return std::nullopt;
}

namespace detail {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::optional<std::uint64_t> os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        // getrandom may fill only part of the request, so the loop asks for the rest. Zero or any
        // error other than EINTR gives nullopt.
        const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace detail

std::string host_name() {
    char name[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays NUL-terminated even
    // when truncated. On failure or an empty name it returns "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return std::string(name);
}

}  // namespace platform
