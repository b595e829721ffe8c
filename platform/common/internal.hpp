// Internal pieces of the platform layer shared by platform/common and the two
// OS implementations. Not part of the public interface (platform.hpp); tests
// of the platform layer may use it to reach the injectable steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace platform::detail {

// ---------------------------------------------------------------------------
// Waiting on a word without a system call of its own for it (wait_word.hpp;
// common/wait_word_fallback.cpp)
// ---------------------------------------------------------------------------

void fallback_wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit_ns);
void fallback_wake_waiters();

// ---------------------------------------------------------------------------
// The crash stream's gate (CrashStreamWrite; common/crash_gate.cpp)
// ---------------------------------------------------------------------------

// For the crash reporter, inside its handler: takes the gate for a record
// and never gives it back, waiting for a write in progress by calling
// `pause` (a short sleep) up to `attempts` times. False: it stayed busy.
bool take_crash_stream_for_record(void (*pause)(), int attempts);

// ---------------------------------------------------------------------------
// Text encodings (the UTF-8 rules themselves are in platform/utf8.hpp)
// ---------------------------------------------------------------------------

// UTF-8 -> UTF-16; std::nullopt when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// UTF-8 -> UTF-16 with each invalid byte replaced by U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);

// UTF-16 -> UTF-8; std::nullopt on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// ---------------------------------------------------------------------------
// Threads (POSIX build and mingw-w64 build: common/pthread_thread.cpp)
// ---------------------------------------------------------------------------

// Starts `body` on a new POSIX thread with a stack of `stack_size` bytes, as
// the caller has adjusted it. Stores the thread in `native` and returns 0, or
// returns the pthread error code (the body is then destroyed unrun). A
// `crash_stack` (POSIX: detail::take_crash_stack) is made the new thread's
// alternate signal stack before the body runs; it stays the caller's.
int start_pthread(std::size_t stack_size, std::function<void()> body, std::uintptr_t& native,
                  void* crash_stack = nullptr);

// ---------------------------------------------------------------------------
// Paths and errors
// ---------------------------------------------------------------------------

// Our API carries paths as UTF-8; std::filesystem wants its native form.
std::filesystem::path to_fs_path(std::string_view utf8);
std::string from_fs_path(const std::filesystem::path& path);

// Turns a std::error_code from the standard library into our Error. Codes of
// the system category go through Error::from_os; errno-style (generic)
// codes are mapped portably.
Error error_from_code(std::error_code code, std::string_view path = {});

// Portable kind of an errno value (std::errc numbering).
ErrorKind kind_from_errno(int err);

// An error given as an errno value by the C runtime. On POSIX errno is the
// OS code (same as Error::from_os); on Windows it is the C runtime's own
// numbering, so it carries no OS code.
Error error_from_errno(int err, std::string_view path = {});

// The arguments part of a Windows command line: each argument quoted as
// quote_windows_command_line does, each preceded by one space.
std::string quote_windows_arguments(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// Per-OS hooks used by the portable code
// ---------------------------------------------------------------------------

// 64 bits from the operating system's random source; std::nullopt when the
// source fails.
std::optional<std::uint64_t> os_random_u64();

// The system temporary directory exactly as the OS reports it (maybe
// relative, maybe with a trailing separator).
std::string os_temp_dir();

// `dir` without separators at its end ("/tmp/" -> "/tmp"), roots kept ("/",
// and "C:\\" on Windows). Separators are the platform's own: '/' on POSIX,
// '\\' and '/' on Windows.
std::string without_trailing_separators(std::string dir);

// This process's id (getpid / GetCurrentProcessId).
std::uint64_t current_process_id();

// Creates the new file `path` with `bytes`: fails with AlreadyExists when
// anything is there, a symbolic link included (never followed); removes the
// file again when writing fails.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes);
// Renames the file `from` to `to` in one step, replacing an existing `to`.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// ---------------------------------------------------------------------------
// Thread creation (thread_start_hook.hpp)
// ---------------------------------------------------------------------------

using ThreadStartRoutine = void* (*)(void*);
// The interceptor's call of the real creation function for one request:
// `call` carries the rest of the original arguments.
using RealThreadCreate = int (*)(void* call, ThreadStartRoutine start, void* arg);

// What the per-OS interceptor does with every thread-creation request: runs
// the installed hook's capture step and, when it hands over a context,
// starts the thread in a trampoline that adopts it before `start`.
int create_thread_with_hook(ThreadStartRoutine start, void* arg, RealThreadCreate create, void* call);

// Whether the per-OS interceptor is in place in this build (defined beside
// it, so that linking the hook always links the interceptor too).
bool thread_creation_interceptable();

// ---------------------------------------------------------------------------
// Unique directory creation with injectable steps
// ---------------------------------------------------------------------------

// A small, fast pseudo-random generator (wyrand). Not for secrets.
class FastRng {
public:
    explicit FastRng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next_u64();
    // Uniform in [0, bound), bound > 0, without modulo bias.
    std::uint32_t below(std::uint32_t bound);
    void reseed(std::uint64_t seed) { state_ = seed; }

private:
    std::uint64_t state_;
};

// The generator of the calling thread, seeded cheaply (time, thread, a
// process-wide counter) on first use.
FastRng& thread_rng();

// The two effects create_unique_dir has on the world, replaceable in tests.
struct UniqueDirSteps {
    // Creates exactly one directory level at the given path.
    std::function<Status(const std::string&)> create_one;
    // Seed material from the OS random source.
    std::function<std::optional<std::uint64_t>()> os_random;
};

inline constexpr int kUniqueDirMaxAttempts = 65536;
inline constexpr int kUniqueDirReseedAttempt = 3;  // zero-based: before the fourth
inline constexpr std::size_t kUniqueDirRandomChars = 6;

Result<std::string> create_unique_dir_with(std::string_view parent, FastRng& rng, const UniqueDirSteps& steps);

// The real steps: create_dir_once() and os_random_u64().
UniqueDirSteps real_unique_dir_steps();

// Creates one directory level (fails with AlreadyExists when something is
// there already). POSIX: mode 0700, the directory is the owner's alone.
Status create_dir_once(const std::string& path);

// ---------------------------------------------------------------------------
// Live temporary directories (tempdir.cpp) and their removal on the way out
// ---------------------------------------------------------------------------

// Longest path the registry keeps (terminator included); a longer one is not
// registered and only its owner removes it. Slots are sized to their paths;
// this bounds only the copy a reader makes on its stack. POSIX: PATH_MAX,
// the most a system call takes, so every directory that could be created
// fits. Windows: 32767 UTF-16 units, the longest path the system takes,
// written in ASCII.
#if defined(_WIN32)
inline constexpr std::size_t kLiveTempDirMaxPath = 32768;
#else
inline constexpr std::size_t kLiveTempDirMaxPath = 4096;
#endif

// Adds / removes one path. Registering installs the cleanup handlers first.
bool register_live_temp_dir(std::string_view path);
void unregister_live_temp_dir(std::string_view path);
// Calls `visit` with every live path. No lock, no allocation: usable from a
// signal handler.
void for_each_live_temp_dir(void (*visit)(const char* path));

// Per OS. Removes a tree, ignoring errors; on POSIX only with calls that are
// safe in a signal handler (no allocation).
void remove_tree_for_cleanup(const char* path);
// Per OS, once per process: the handlers that remove the live temporary
// directories at a normal exit and when the process is told to end.
void install_temp_dir_cleanup();

// ---------------------------------------------------------------------------
// Reading a child's pipes until the child has ended (collect.cpp, per OS
// collect_stop)
// ---------------------------------------------------------------------------

// Tells the readers of a child's pipes that the child has ended. A pipe's
// end of stream comes only when every writer has closed it, and a
// descendant the child left running (a background process, a daemon) may
// hold the writing end for ever; the child's own output, though, is all in
// the pipe once the child has ended. Per OS.
class ReadStop {
public:
    ReadStop();
    ~ReadStop();
    ReadStop(const ReadStop&) = delete;
    ReadStop& operator=(const ReadStop&) = delete;

    // False when the stop could not be set up (its readers then read to the
    // end of stream, as before).
    bool usable() const;
    // From any thread, once: the readers take what the pipe holds now and
    // stop, without waiting for the end of stream.
    void stop();

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Reads `pipe` to its end of stream, or, once `stop` has been called, to
// the end of what it held then, and closes it. A read error ends the
// reading; what was read is kept. Per OS.
std::string drain_until_stopped(Pipe& pipe, ReadStop& stop);

// ---------------------------------------------------------------------------
// Interception of exit (common/exit_request.cpp, per OS exit_interception)
// ---------------------------------------------------------------------------

// Runs the handlers of on_exit_request, latest first. Called by each OS's
// interception of exit.
void run_exit_request_handlers();

// Ending a child that ran out of time (run_collect), and everything it
// started: the polite request (SIGTERM to its process group; on Windows the
// same as the forcible end) and the forcible end (SIGKILL to the group;
// TerminateJobObject on its own job). `process_handle` is Child::native_handle.
void ask_child_group_to_stop(std::intptr_t process_handle);
void force_child_group_to_stop(std::intptr_t process_handle);
// Per OS, does nothing: referencing it links the file that intercepts exit.
void exit_interception_link_anchor();

// ---------------------------------------------------------------------------
// Backtraces (common/backtrace.cpp; each OS finds the frames)
// ---------------------------------------------------------------------------

// What is known of one frame of a backtrace.
struct BacktraceFrame {
    std::uintptr_t address = 0;  // the return address as captured
    std::string module;          // file name of the executable or library, no folder
    std::uintptr_t offset = 0;   // of the address within the module, when `module` is set
    std::string function;        // readable (demangled) name; empty when unknown
    std::string file;            // source file; empty when unknown
    unsigned line = 0;           // with `file`
};

// The backtrace part of a failure report: one entry per frame, numbered
// from 0,
//
//   "  3: parse_size(std::basic_string_view<char, std::char_traits<char> >)\n"
//   "             at /src/sizes.cpp:41\n"
//
// the function, or "{module}+0x{offset}" (or the bare address) when its
// name is unknown; the second line only where the file and line are known.
// `full` adds " ({module}+0x{offset})" to named frames. When `omitted` is
// set, frames were left out, and a line saying how to see all of them ends
// the text.
std::string format_backtrace(const std::vector<BacktraceFrame>& frames, bool full, bool omitted);

// Reads the output of `addr2line -f -C -e MODULE ADDRESS...` (two lines per
// address: the function, then "file:line"; "??" and "??:0" when unknown)
// into the frames, in order; what is unknown is left as it was. A
// discriminator note after the line number is dropped.
void apply_addr2line_output(std::string_view output, const std::vector<BacktraceFrame*>& frames);

// The readable form of a mangled symbol name where the compiler's ABI can
// demangle it; otherwise the name unchanged.
std::string demangled_symbol(const char* name);

}  // namespace platform::detail
