// Per-thread output capture, the runner's side (runner/capture.hpp has the
// print operations a test uses; run/capture.cpp implements both).
//
// A CaptureBuffer is a lock-protected byte string shared by reference count
// between a test's in-process run and the output-capture slot of every thread
// that writes into it. While the calling thread's slot holds a buffer, the
// runner's print operations (print_out / print_err, and std::cout, std::cerr
// and std::clog once install_stream_capture() has run) append to it instead
// of writing to the real streams. Bytes written straight to the OS (printf,
// write, child processes) are not captured.
//
// Writes that are not captured go to the real streams under the process-wide
// stream locks (stdout_lock / stderr_lock). Anything else in the runner that
// writes to standard output or standard error (the report sink through
// platform::write_stdout, for instance) should hold the same lock for each
// write, so that the failure hook (hooks.hpp) can keep every other thread
// off the console while the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/capture.hpp"

namespace runner {

class CaptureBuffer {
public:
    // Appends the bytes; returns false, writing nothing, once the buffer is
    // closed. The print operations then write to the real stream instead.
    bool append(std::string_view bytes);
    // Ends capture into this buffer: the owner has taken (or is about to
    // take) its final contents. Threads that still hold the buffer, such as
    // a helper a test left running, print to the real streams from now on.
    void close();
    bool closed() const;
    // A copy of everything written so far. When a writer failed while it held
    // the lock, the bytes written up to then are returned all the same.
    std::string contents() const;

    // True when a write failed (for instance ran out of memory) while it held
    // the lock; the buffer may then end in the middle of that write.
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

    // For the failure hook: the contents if the lock can be taken within
    // `patience` and the buffer is neither poisoned nor closed, else
    // nullopt. (A closed buffer belongs to a test that has ended and been
    // reported: a thread it left behind, such as a pool worker another test
    // reuses, is no longer under it.) Never blocks for longer, so a thread
    // that dies while holding the lock cannot hang the caller.
    std::optional<std::string> try_contents(std::chrono::milliseconds patience) const;

    // For a crash handler on a thread that is about to die: the bytes so
    // far, without allocating or waiting. Takes the lock if it is free and
    // keeps it (the process is ending), so no writer changes the bytes while
    // they are written out; false when the lock is held.
    bool crash_view(const char** data, std::size_t* size);

private:
    mutable std::mutex mutex_;
    std::string bytes_;
    bool closed_ = false;
    std::atomic<bool> poisoned_{false};
};

using SharedCapture = std::shared_ptr<CaptureBuffer>;

// The calling thread's captured bytes for the crash reporter
// (platform::set_crash_output_source): false when the thread captures
// nothing or its buffer is busy.
bool crashing_thread_output(const char** data, std::size_t* size);

// Called with each piece of output any capture buffer takes, in order, while
// that buffer is locked (a --recover worker running a single test streams
// its output with it). It must not print. Null (the default): none.
using CaptureMirror = void (*)(std::string_view bytes);
void set_capture_mirror(CaptureMirror mirror);

// The calling thread's output-capture slot.
SharedCapture current_capture();
// Replaces the calling thread's slot; returns the previous value.
SharedCapture set_capture(SharedCapture buffer);


// Process-wide locks of the real standard output and standard error. They are
// re-entrant, so a thread that holds one may still print. They live until the
// process ends (never destroyed), so they stay usable while it shuts down.
std::recursive_mutex& stdout_lock();
std::recursive_mutex& stderr_lock();

// Routes std::cout, std::cerr and std::clog through the capture: from now on
// a thread whose slot holds a buffer writes those streams into the buffer,
// unbuffered and in write order (so cout and cerr output interleave exactly
// as written); a thread without a buffer writes to the original stream
// buffers unchanged. Process-wide and idempotent; call it before starting
// threads that print. printf and writes to file descriptors are not affected.
void install_stream_capture();

}  // namespace runner
