// Naming the test that was running when the process crashed, and ending a
// child that must not go on.
//
// The crash reporter is a fatal-signal handler (POSIX: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, run on an alternate stack so a stack overflow
// reaches it too) or an unhandled-exception filter plus a SIGABRT handler
// (Windows). When the crashing thread carries a test name
// (set_thread_crash_name), it writes
//   "test {name} crashed: {what}\n"
// to standard error, {what} being "SIGSEGV (segmentation fault)" or
// "0xC0000005 access violation" (describe_signal, describe_exception_code),
// and, when a crash stream was opened (open_crash_stream), the record
//   "C {byte length of name}\n{name}"
// to that stream, followed, when a crash output source is set and gives the
// crashing thread's captured output, by
//   "O {byte length}\n{output}". Then the crash goes on as it would have: the default
// action of the signal is restored and the signal raised again, or the next
// filter is asked, so the exit status is unchanged. Only async-signal-safe
// calls are made: the name is kept preformatted in a fixed per-thread buffer
// and written with plain writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace platform {

// Installs the handlers (once per process; later calls do nothing).
void install_crash_reporter();

// The name of the test the calling thread runs from now on; empty: none.
// Names longer than the buffer (1 KiB) are cut. On POSIX the first call on
// a thread also gives it the alternate signal stack.
void set_thread_crash_name(std::string_view name);

// Keeps a private copy of this process's standard output (before a
// diversion moves it) for the crash records. Not inherited by children.
Status open_crash_stream();

// Held by each write of this process's own to the stream the records go
// to (a --recover worker's frames), so that a record never lands inside one:
// the reporter waits for a write in progress (a short while at most; it
// writes no record when the stream stays busy) and keeps every later write
// waiting until the process has ended. Blocks while another write or a
// record holds the stream.
class CrashStreamWrite {
public:
    CrashStreamWrite();
    ~CrashStreamWrite();
    CrashStreamWrite(const CrashStreamWrite&) = delete;
    CrashStreamWrite& operator=(const CrashStreamWrite&) = delete;
};

// Where the handler finds the crashing thread's captured output: called on
// that thread, inside the handler, it must neither allocate nor wait; it
// sets the bytes and returns true, or returns false. Null: none.
using CrashOutputSource = bool (*)(const char** data, std::size_t* size);
void set_crash_output_source(CrashOutputSource source);

// "SIGSEGV (segmentation fault)", "SIGABRT (aborted)", ...; "signal {n}"
// for a signal without a name here.
std::string describe_signal(int signal);

// "0xC0000005 access violation", "0xC00000FD stack overflow", ...;
// "0x{code, 8 hex digits}" for a code without a name here.
std::string describe_exception_code(std::uint32_t code);

// Ends the child at once (POSIX SIGKILL, Windows TerminateProcess); its
// status is still to be collected with wait().
Status kill_child(const Child& child);

}  // namespace platform
