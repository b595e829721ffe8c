// Per-thread output capture.
//
// A CaptureBuffer is a lock-protected byte string shared by reference count
// between a test's in-process run and the output-capture slot of every thread
// that writes into it. While the calling thread's slot holds a buffer, the
// runner's print operations (print_out / print_err below, and std::cout,
// std::cerr and std::clog once install_stream_capture() has run) append to
// it instead of writing to the real streams. Bytes written straight to the
// OS (printf, write, child processes) are not captured.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace runner {

class CaptureBuffer {
public:
    void append(std::string_view bytes);
    // A copy of everything written so far.
    std::string contents() const;

private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

using SharedCapture = std::shared_ptr<CaptureBuffer>;

// The calling thread's output-capture slot.
SharedCapture current_capture();
// Replaces the calling thread's slot; returns the previous value.
SharedCapture set_capture(SharedCapture buffer);

// Print operations of the runner: captured when the slot holds a buffer,
// else written to the real standard output / standard error.
void print_out(std::string_view bytes);
void print_err(std::string_view bytes);

}  // namespace runner
