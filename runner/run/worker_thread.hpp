// The threads the engine runs tests on.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace runner {

// Starts a thread like runner::start_thread (named `name`, "" for none, in
// the runner's record only, not the operating system's; it
// begins with the starter's capture buffer once the thread-start hook is
// installed), but through the platform layer, so that it gets the
// platform's default stack size for new threads
// (platform::default_thread_stack_size(), 2 MiB) rather than whatever the C
// library would pick, and the crash reporter's alternate signal stack from
// its start (platform::start_test_thread). An error of kind WouldBlock means that no thread can
// be made right now.
platform::Result<platform::Thread> start_worker_thread(std::string name, std::function<void()> body);

}  // namespace runner
