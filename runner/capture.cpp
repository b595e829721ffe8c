/*
 * Redirects the runner's own output per thread: each thread's slot may hold a shared,
 * mutex-guarded buffer, and print_out/print_err append to it when set, else write to the real
 * stdout/stderr and ignore write errors. set_capture swaps the slot and returns the previous
 * value, so a caller can restore it afterwards.
 */
#include "runner/capture.hpp"

#include "platform/platform.hpp"

namespace runner {

namespace {
thread_local SharedCapture t_capture;
}

void CaptureBuffer::append(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(bytes);
}

std::string CaptureBuffer::contents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

SharedCapture current_capture() { return t_capture; }

SharedCapture set_capture(SharedCapture buffer) {
    SharedCapture previous = std::move(t_capture);
    t_capture = std::move(buffer);
    return previous;
}

void print_out(std::string_view bytes) {
    if (t_capture) {
        t_capture->append(bytes);
    } else {
        (void)platform::write_stdout(bytes);
    }
}

void print_err(std::string_view bytes) {
    if (t_capture) {
        t_capture->append(bytes);
    } else {
        (void)platform::write_stderr(bytes);
    }
}

}  // namespace runner
