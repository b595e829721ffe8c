// Child processes: starting them with chosen standard streams, pipes to them,
// waiting for them, and running one to its end with its output collected.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace platform {

enum class StdioMode { Inherit, Pipe, Null };

struct LaunchOptions {
    std::string program;                                     // path of the executable
    std::vector<std::string> args;                           // without the program itself
    std::vector<std::pair<std::string, std::string>> env;   // added on top of ours; later wins
    StdioMode stdin_mode = StdioMode::Inherit;
    StdioMode stdout_mode = StdioMode::Inherit;
    StdioMode stderr_mode = StdioMode::Inherit;
    // The executable as the operating system's own path (bytes on POSIX,
    // UTF-16 on Windows), for a path that came from the OS and need not be
    // valid Unicode. When set it is started instead of `program`, which then
    // only names it in errors.
    std::optional<std::filesystem::path> native_program;
    // The child ends when this process ends, however it ends (a signal, a
    // crash, being killed). POSIX (Linux): the child gets SIGKILL as its
    // parent-death signal, set between fork and exec. That signal follows
    // the thread that started the child: start such a child from a thread
    // that waits for it. Windows: the child is put in a job object that
    // kills its processes when the last handle to it, which only this
    // process holds, is closed.
    bool end_with_parent = false;
    // For run_collect: the child's time limit, counted from its start. A
    // child still running then is ended with what it started: POSIX: the
    // child leads a process group of its own, which gets SIGTERM, then
    // SIGKILL when it is still running `stop_grace` later. Windows: the
    // child runs in a job object of its own (nested in the job this process
    // may run in), which is terminated; the job ends what still runs in it
    // when the Child lets go of it or this process ends. Where no such job
    // can be made (nested jobs need Windows 8), the child alone is ended.
    std::optional<std::chrono::nanoseconds> time_limit;
    std::chrono::nanoseconds stop_grace = std::chrono::seconds(2);
};

// How a child ended. `code` is the 32-bit exit status the OS reports
// (GetExitCodeProcess on Windows). On POSIX, a child killed by a signal has
// `signal` set to the signal number and `code` set to 128 + signal.
struct ExitStatus {
    std::uint32_t code = 0;
    int signal = 0;
    bool success() const { return code == 0 && signal == 0; }
};

// One end of a pipe to a child. Movable, closed on destruction.
class Pipe {
public:
    Pipe() = default;
    explicit Pipe(std::intptr_t handle) : handle_(handle) {}
    Pipe(Pipe&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() { close(); }

    bool is_open() const { return handle_ != -1; }
    // The fd (POSIX) or HANDLE (Windows); -1 when closed. Still owned here.
    std::intptr_t native_handle() const { return handle_; }
    // Reads up to `size` bytes; 0 means end of stream.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // Writes all bytes (a child that went away gives BrokenPipe).
    Status write_all(std::string_view bytes);
    // Reads everything until end of stream.
    Result<std::string> read_to_end();
    void close();

private:
    std::intptr_t handle_ = -1;  // fd on POSIX, HANDLE on Windows
};

// A started child process (a default-constructed one has none). Movable;
// destroying a Child never waits, it only closes the pipes and lets go of
// the process.
class Child {
public:
    // What spawn() and wait() record: the process handle, the exit status
    // once known and our pipe ends. Defined in platform/common; only the
    // release on destruction differs between the implementations.
    struct State;

    Child();
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The pipe ends for streams started with StdioMode::Pipe (else closed).
    Pipe& stdin_pipe();
    Pipe& stdout_pipe();
    Pipe& stderr_pipe();

    // The operating system's handle of the process: the pid on POSIX, the
    // process HANDLE on Windows; -1 when there is no process.
    std::intptr_t native_handle() const;

    // Waits for the child to end (no time limit) and returns its status.
    // Closes the standard-input pipe first (so a child reading it sees the
    // end), waits with no time limit, and remembers the status: a second
    // call returns it again. A Child without a process gives InvalidInput.
    Result<ExitStatus> wait();

private:
    friend Result<Child> spawn(const LaunchOptions& launch);

    // The record, made on first use (a moved-from Child gets a fresh one).
    State& state();

    std::unique_ptr<State> state_;
};

// Starts a child. On Windows: CreateProcessW with each argument quoted so it
// arrives verbatim (spaces, quotes, backslashes), environment block merged,
// inheritable pipe ends only for the child. On POSIX: fork/exec (or
// posix_spawn) with close-on-exec pipes. No handle leaks into other children.
Result<Child> spawn(const LaunchOptions& launch);

// What a child run to its end produced.
struct Collected {
    // How the child ended, or why that could not be learnt (the child ran).
    Result<ExitStatus> status = ExitStatus{};
    std::string stdout_bytes;  // everything it wrote to a piped standard output
    std::string stderr_bytes;  // everything it wrote to a piped standard error
    // The child reached LaunchOptions::time_limit and was ended.
    bool timed_out = false;
};

// Starts a child and runs it to its end, serving all its piped streams at the
// same time so that it can never block on one while this process waits on
// another: a thread writes `stdin_bytes` to a piped standard input and then
// closes it (with no bytes it is closed at once, so the child sees the end of
// its input; a child that exits without reading makes the write fail, which
// is ignored), a thread each reads standard output and standard error, and
// the calling thread waits for the child. The streams are read to their end,
// or, once the child has ended, to the end of what they hold then: a process
// the child left running with its streams (a background job, a daemon)
// neither holds the run nor adds to its output. A read error ends that
// stream early, keeping what was read. Streams that are not pipes collect
// nothing.
//
// The threads are made before the child is started. The error result means
// that no child ran: no thread could be made for its streams, the child
// could not be started, or `stdin_bytes` were given for a standard input
// that is not a pipe (InvalidInput).
Result<Collected> run_collect(const LaunchOptions& launch, std::string_view stdin_bytes = {});

// The command-line text CreateProcessW receives for `program` + `args`
// (exposed so the quoting rules can be tested on every platform).
std::string quote_windows_command_line(const std::string& program,
                                       const std::vector<std::string>& args);

}  // namespace platform
