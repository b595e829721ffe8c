// This process and the system it runs on: arguments and executable, ending
// the process, crash behaviour, threads and backtraces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/error.hpp"

namespace platform {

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

// Flushes standard output and standard error, then ends the process at once
// with the given status, without running static destructors (worker threads
// may still be running). The live temporary directories are removed first.
[[noreturn]] void exit_process(int status);

// Ends the process through the platform's fail-fast abort: on Windows
// __fastfail, exit status 0xC0000409; on POSIX abort() (SIGABRT). The live
// temporary directories are removed first.
[[noreturn]] void fail_fast_abort();

// Makes a crash (an access violation or any other unhandled fault) end the
// process at once with the fault's code as its exit status, without an
// error dialog and without starting a debugger, so that an unattended parent
// waiting for this process is never left hanging. Windows: SetErrorMode and
// an unhandled-exception filter that terminates the process. POSIX: nothing
// to do; a fault already ends the process by its signal.
void end_process_on_crash();

// The name of this machine on the network as the operating system holds it
// (the short host name); "localhost" when it cannot be had.
std::string host_name();

// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id();

// The operating system's identifier of this process. A forked copy of the
// process has another one, which is how state inherited through fork (exit
// handlers, signal handlers, registries) tells its owner from the copy. Safe
// in a signal handler.
std::uint64_t current_process_id();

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
// Threads
// ---------------------------------------------------------------------------

// The stack size new threads get from start_thread unless asked otherwise:
// 2 MiB. (Left alone, a new thread on Linux gets the stack resource limit,
// commonly 8 MiB, and on Windows the reservation in the executable's header.)
std::size_t default_thread_stack_size();

// A thread started by start_thread. A handle that was neither joined nor
// detached detaches its thread when it is destroyed or assigned over, so
// dropping a handle never ends or waits for the thread.
class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const { return joinable_; }
    // Waits for the thread to end. Does nothing when not joinable.
    void join();
    // Lets the thread end on its own. Does nothing when not joinable.
    void detach();

    // For the implementations: a joinable handle of a started thread
    // (pthread_t where POSIX threads make them, HANDLE with MSVC), with the
    // alternate signal stack it was given (start_test_thread), if any.
    static Thread adopt(std::uintptr_t native, void* crash_stack = nullptr) {
        Thread thread;
        thread.native_ = native;
        thread.joinable_ = true;
        thread.crash_stack_ = crash_stack;
        return thread;
    }

private:
    std::uintptr_t native_ = 0;
    bool joinable_ = false;
    // Given back by join(), abandoned by detach().
    void* crash_stack_ = nullptr;
};

// Starts a thread that runs `body` on a stack of `stack_size` bytes
// (raised to the platform's minimum and rounded up to whole pages where the
// platform requires it). When the system cannot make another thread right
// now (POSIX EAGAIN, the C runtime's EAGAIN on Windows) the error's kind is
// WouldBlock. An exception that escapes `body` ends the process through
// std::terminate, as with std::thread.
//
// POSIX: pthread attributes. Windows: winpthreads' pthread_create with a
// stack-size attribute in the mingw-w64 build (the size becomes the stack's
// initial commit; windows/thread.cpp says why the runner's threads must come
// from winpthreads there), _beginthreadex with
// STACK_SIZE_PARAM_IS_A_RESERVATION elsewhere. Both builds on POSIX threads
// share one start, join and detach (common/pthread_thread.cpp).
Result<Thread> start_thread(std::size_t stack_size, std::function<void()> body);

// start_thread for a thread that runs tests. On POSIX the thread begins with
// the crash reporter's alternate signal stack in place (crash_report.hpp),
// a block that the handle's join() hands on to the next such thread once
// this one has ended (a thread that has ended takes no signal), so a test
// thread costs one system call for it, none at its end, and no allocation;
// a detached thread keeps its block for good. Elsewhere the same as
// start_thread.
Result<Thread> start_test_thread(std::size_t stack_size, std::function<void()> body);

// The size of the calling thread's stack as the platform reports it
// (POSIX: the thread's attributes; Windows: the reserved range);
// std::nullopt when it cannot tell.
std::optional<std::size_t> current_thread_stack_size();

}  // namespace platform
