// The platform layer: the one place that talks to the operating system.
//
// Everything outside platform/ includes this header instead of OS headers.
// There are two implementations, platform/posix and platform/windows, plus
// platform/common for the parts that the C++ standard library already makes
// portable. Windows is the product target; the POSIX side gives the closest
// native behaviour so the whole system can be built and tested on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// What went wrong, independent of the operating system's numbering.
enum class ErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    AddrInUse,
    BrokenPipe,
    InvalidInput,
    InvalidData,
    StorageFull,
    Interrupted,
    UnexpectedEof,
    Unsupported,
    Other,
};

// Name of a kind as shown in diagnostics ("NotFound", "PermissionDenied", ...).
std::string_view error_kind_name(ErrorKind kind);

// An I/O or operating-system error. `os_code` is the errno value (POSIX) or
// the GetLastError() value (Windows) when the error came from the OS, else
// std::nullopt. `message` is the system's text for the code, or our own text
// for errors that did not come from the OS. `path` is the path the operation
// was about, when there was one.
struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::optional<std::int64_t> os_code;
    std::string message;
    std::string path;

    // The developer-facing rendering used wherever a message shows an error:
    //   OS error:    "{message} (os error {code}, kind {Kind})"
    //   other error: "{message} (kind {Kind})"
    // followed by " at path \"{path}\"" when a path is known.
    std::string diagnostic() const;

    static Error from_os(std::int64_t os_code, std::string path = {});
    static Error custom(ErrorKind kind, std::string message, std::string path = {});
};

// Success (no value) or an Error. The product code's I/O model: every output
// operation returns one of these and the first error travels back to the
// caller unchanged.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
    static Status ok() { return {}; }
    bool is_ok() const { return !error_.has_value(); }
    explicit operator bool() const { return is_ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// A value or an Error.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit on purpose
    Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose
    bool is_ok() const { return v_.index() == 0; }
    explicit operator bool() const { return is_ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }
    Status status() const { return is_ok() ? Status{} : Status{error()}; }

private:
    std::variant<T, Error> v_;
};

// ---------------------------------------------------------------------------
// Standard streams of this process
// ---------------------------------------------------------------------------

// Writes all bytes to the process's standard output / standard error through
// the C runtime's stdio buffers (so that ordering with std::cout, which is
// synchronised with stdio, is preserved). Errors (a closed pipe, a full
// disk) are returned, never raised; SIGPIPE is ignored on POSIX.
Status write_stdout(std::string_view bytes);
Status flush_stdout();
Status write_stderr(std::string_view bytes);
Status flush_stderr();

// Reads the process's standard input to its end, byte for byte (no newline
// translation on Windows). A standard input that is closed or absent reads
// as empty.
Result<std::string> read_stdin_to_end();

// True when standard output is a terminal: a console on Windows (or a pipe
// recognised as a terminal emulator's pseudo-terminal), a tty on POSIX.
bool stdout_is_terminal();

// Console text attribute of the standard-output handle (Windows:
// GetStdHandle(STD_OUTPUT_HANDLE) + GetConsoleScreenBufferInfo().wAttributes).
// std::nullopt when standard output is not a console. On POSIX there is no
// console attribute: this always fails, as on a redirected Windows console.
std::optional<std::uint16_t> get_console_text_attribute();
// SetConsoleTextAttribute on a freshly looked-up standard-output handle; the
// result is ignored. Does nothing on POSIX.
void set_console_text_attribute(std::uint16_t attribute);

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// The process's arguments as UTF-8, program path first. On Windows they come
// from the wide command line; an argument that is not valid UTF-16 gives an
// InvalidData error. On Linux they come from /proc/self/cmdline.
Result<std::vector<std::string>> process_arguments();

// Absolute path of the running executable.
Result<std::string> current_exe_path();

// The executable-file suffix of this platform: ".exe" on Windows, "" on POSIX.
std::string_view exe_suffix();

// The target triple the suite was built for, e.g. "x86_64-pc-windows-gnu".
std::string_view target_triple();

// The platform path separator: '\\' on Windows, '/' on POSIX.
char path_separator();

// Joins two path pieces with the platform separator (no separator is doubled).
std::string join_path(std::string_view base, std::string_view leaf);

// Flushes standard output and standard error, then ends the process at once
// with the given status, without running static destructors (worker threads
// may still be running).
[[noreturn]] void exit_process(int status);

// Ends the process through the platform's fail-fast abort: on Windows
// __fastfail, exit status 0xC0000409; on POSIX abort() (SIGABRT).
[[noreturn]] void fail_fast_abort();

// Makes a crash (an access violation or any other unhandled fault) end the
// process at once with the fault's code as its exit status, without an
// error dialog and without starting a debugger, so that an unattended parent
// waiting for this process is never left hanging. Windows: SetErrorMode and
// an unhandled-exception filter that terminates the process. POSIX: nothing
// to do; a fault already ends the process by its signal.
void end_process_on_crash();

// Ends the process the way a wild memory access does: a store through a null
// pointer, left to the platform's default handling of the fault (on POSIX a
// handler that a sanitizer installed is put aside first, so the process dies
// by SIGSEGV; on Windows it is an access violation, 0xC0000005). For tests
// of how crashes are reported.
[[noreturn]] void crash_by_null_store();

// How many file descriptors (POSIX) or handles (Windows) this process has
// open; std::nullopt when the platform cannot tell. Tests use it to check
// that starting children leaks nothing.
std::optional<std::size_t> open_handle_count();

// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id();

// Best-effort OS-level name of the calling thread (debuggers, process
// viewers). The runner keeps its own copy of the name for reports.
void set_os_thread_name(std::string_view name);

// How many threads can usefully run in parallel; std::nullopt when unknown.
std::optional<std::size_t> available_parallelism();

// A best-effort backtrace of the calling thread, one frame per line. `full`
// asks for every frame with addresses; otherwise a short form. Empty when the
// platform offers none.
std::string capture_backtrace(bool full);

// ---------------------------------------------------------------------------
// Type names
// ---------------------------------------------------------------------------

// The name of a type as a reader writes it ("std::runtime_error",
// "std::vector<int, std::allocator<int> >"): demangled where the compiler
// mangles type_info names (GCC, Clang), the name itself where it is already
// readable (MSVC).
std::string readable_type_name(const std::type_info& type);

// The readable type name of the exception being handled by the innermost
// catch block of the calling thread, or std::nullopt where the platform
// cannot tell (no exception being handled, or a toolchain without the
// query). Call it inside a catch block, including catch (...).
std::optional<std::string> current_exception_type_name();

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

// Value of an environment variable; std::nullopt when unset or when the value
// is not valid Unicode.
std::optional<std::string> get_env(std::string_view name);
// Whether a variable is set at all (whatever its value).
bool env_is_set(std::string_view name);
// Every variable as (name, value), in the order the environment lists them.
std::vector<std::pair<std::string, std::string>> env_list();
// Changing this process's environment (used by tests and fixtures).
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// The user's home directory (USERPROFILE / HOME), if known.
std::optional<std::string> home_dir();

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

Status create_dir_all(std::string_view path);
// Creates or truncates the file and writes all bytes.
Status write_file(std::string_view path, std::string_view bytes);
Result<std::string> read_file(std::string_view path);
bool path_exists(std::string_view path);
bool is_regular_file(std::string_view path);
bool is_directory(std::string_view path);
// Deletes a file or a whole directory tree (symbolic links are removed, not
// followed). A path that does not exist gives a NotFound error.
Status remove_tree(std::string_view path);
// Makes a path absolute against the current directory.
std::string absolute_path(std::string_view path);
// The system temporary directory, absolute.
std::string temp_dir();

// An open file for writing (the log file). Closed on destruction.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual Status write_all(std::string_view bytes) = 0;
    virtual Status flush() = 0;
};
// Creates or truncates `path` for writing.
Result<std::unique_ptr<OutputFile>> create_output_file(std::string_view path);

// Moves the file `from` to `to` in one step, never replacing an existing
// `to` (AlreadyExists then). Both must be on the same volume; used to publish
// a completely written file under its final name.
Status rename_no_replace(std::string_view from, std::string_view to);

// A uniquely named directory under `parent`: ".tmp" + 6 characters from
// [A-Za-z0-9], drawn by a fast generator; on an existing name (or an
// address-in-use report) a fresh name is tried, at most 65536 times, and the
// generator is reseeded from the OS random source before the fourth attempt.
// Exhaustion gives AlreadyExists "too many temporary files exist" carrying
// `parent`; other errors are returned at once carrying the attempted path.
Result<std::string> create_unique_dir(std::string_view parent);

// Owns a temporary directory and deletes it, with everything below it, when
// it goes out of scope (normally or while a failure unwinds). Deletion errors
// are ignored.
class TempDir {
public:
    // Creates the directory under the system temporary directory.
    static Result<TempDir> create();
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

enum class StdioMode { Inherit, Pipe, Null };

struct LaunchOptions {
    std::string program;                                     // path of the executable
    std::vector<std::string> args;                           // without the program itself
    std::vector<std::pair<std::string, std::string>> env;   // added on top of ours; later wins
    StdioMode stdin_mode = StdioMode::Inherit;
    StdioMode stdout_mode = StdioMode::Inherit;
    StdioMode stderr_mode = StdioMode::Inherit;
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

class Child {
public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The pipe ends for streams started with StdioMode::Pipe (else closed).
    Pipe& stdin_pipe() { return stdin_; }
    Pipe& stdout_pipe() { return stdout_; }
    Pipe& stderr_pipe() { return stderr_; }

    // Waits for the child to end (no time limit) and returns its status.
    // Closes the standard-input pipe first (so a child reading it sees the
    // end), waits with no time limit, and remembers the status: a second
    // call returns it again. Destroying a Child never waits; it only closes
    // the pipes.
    Result<ExitStatus> wait();

    // Implementation detail: filled by spawn() and wait().
    std::intptr_t process_handle = -1;  // pid on POSIX, HANDLE on Windows
    std::optional<ExitStatus> exit_status;
    Pipe stdin_;
    Pipe stdout_;
    Pipe stderr_;
};

// Starts a child. On Windows: CreateProcessW with each argument quoted so it
// arrives verbatim (spaces, quotes, backslashes), environment block merged,
// inheritable pipe ends only for the child. On POSIX: fork/exec (or
// posix_spawn) with close-on-exec pipes. No handle leaks into other children.
Result<Child> spawn(const LaunchOptions& launch);

// The command-line text CreateProcessW receives for `program` + `args`
// (exposed so the quoting rules can be tested on every platform).
std::string quote_windows_command_line(const std::string& program,
                                       const std::vector<std::string>& args);

}  // namespace platform
