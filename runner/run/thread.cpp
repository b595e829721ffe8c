#include "runner/thread.hpp"

#include <atomic>

#include "platform/platform.hpp"
#include "runner/capture.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {
std::atomic<bool> g_inherit_capture{false};
}

void install_thread_start_hook() { g_inherit_capture.store(true); }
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
