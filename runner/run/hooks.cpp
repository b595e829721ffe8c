#include "run/hooks.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "platform/held_stdout.hpp"
#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {

namespace {

std::mutex g_install_mutex;
bool g_installed = false;
std::terminate_handler g_previous = nullptr;

// How long the hook waits for the failing thread's capture buffer. A writer
// holds the lock only for one append, so a lock still held after this long
// belongs to a thread that will never release it.
constexpr std::chrono::milliseconds kBufferPatience{1000};

void report_active_exception() {
    const std::exception_ptr active = std::current_exception();
    if (!active) {
        report_failure_without_position("std::terminate was called without an active exception");
        return;
    }
    try {
        std::rethrow_exception(active);
    } catch (const FailureSignal&) {
        // Its report was written when it was raised.
    } catch (...) {
        (void)report_current_exception();
    }
}

[[noreturn]] void on_terminate() noexcept {
    // Never released: the process ends below. Both locks are re-entrant, so
    // this thread can still write its report through them.
    stderr_lock().lock();
    stdout_lock().lock();
    // A report line's start held back comes before the test's output.
    platform::write_held_stdout_text();

    try {
        if (SharedCapture buffer = set_capture(nullptr)) {
            if (std::optional<std::string> bytes = buffer->try_contents(kBufferPatience)) {
                (void)platform::write_stdout(*bytes);
            }
        }
        (void)platform::flush_stdout();
        report_active_exception();
    } catch (...) {
        // Nothing more can be reported; end the process all the same.
    }
    (void)platform::flush_stderr();
    platform::fail_fast_abort();
}

}  // namespace

void install_failure_hook() {
    std::lock_guard<std::mutex> guard(g_install_mutex);
    if (g_installed) return;
    g_previous = std::set_terminate(&on_terminate);
    g_installed = true;
}

void reset_failure_hook() {
    std::lock_guard<std::mutex> guard(g_install_mutex);
    if (!g_installed) return;
    std::set_terminate(g_previous);
    g_previous = nullptr;
    g_installed = false;
}

bool failure_hook_installed() {
    std::lock_guard<std::mutex> guard(g_install_mutex);
    return g_installed;
}

}  // namespace runner
