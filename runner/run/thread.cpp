#include "runner/thread.hpp"

#include <atomic>

#include "platform/platform.hpp"
#include "platform/thread_start_hook.hpp"
#include "runner/capture.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {
std::atomic<bool> g_inherit_capture{false};

// The platform's hook around every thread creation (std::thread and
// std::jthread included): the new thread starts with a shared reference to
// the starter's capture buffer.
void* capture_for_new_thread() {
    if (!g_inherit_capture.load()) return nullptr;
    SharedCapture current = current_capture();
    if (!current) return nullptr;
    return new SharedCapture(std::move(current));
}

void adopt_capture(void* context) {
    auto* inherited = static_cast<SharedCapture*>(context);
    set_capture(std::move(*inherited));
    delete inherited;
}

void discard_capture(void* context) { delete static_cast<SharedCapture*>(context); }
}  // namespace

void install_thread_start_hook() {
    static const bool hooked = [] {
        platform::ThreadStartHook hook;
        hook.capture = &capture_for_new_thread;
        hook.adopt = &adopt_capture;
        hook.discard = &discard_capture;
        // Where the toolchain offers no way in (MSVC), only start_thread
        // hands the buffer over.
        return platform::install_thread_start_hook(hook);
    }();
    (void)hooked;
    g_inherit_capture.store(true);
}
bool thread_start_hook_installed() { return g_inherit_capture.load(); }

std::thread start_thread(std::string name, std::function<void()> body) {
    // Take the starter's buffer and hand a shared reference to the new thread.
    SharedCapture inherited = g_inherit_capture.load() ? current_capture() : nullptr;
    return std::thread([name = std::move(name), body = std::move(body), inherited = std::move(inherited)]() mutable {
        if (!name.empty()) {
            set_current_thread_name(name);
            platform::set_os_thread_name(name);
        }
        set_capture(std::move(inherited));
        body();
    });
}

}  // namespace runner
