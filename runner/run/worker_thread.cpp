#include "run/worker_thread.hpp"

#include <utility>

#include "run/capture.hpp"
#include "run/failure.hpp"
#include "run/thread.hpp"

namespace runner {

platform::Result<platform::Thread> start_worker_thread(std::string name, std::function<void()> body) {
    SharedCapture inherited = thread_start_hook_installed() ? current_capture() : nullptr;
    return platform::start_test_thread(
        platform::default_thread_stack_size(),
        [name = std::move(name), body = std::move(body), inherited = std::move(inherited)]() mutable {
            // The runner's own record of the name is what reports show; the
            // operating system is not told (a system call per test that no
            // report needs).
            if (!name.empty()) set_current_thread_name(std::move(name));
            set_capture(std::move(inherited));
            body();
        });
}

}  // namespace runner
