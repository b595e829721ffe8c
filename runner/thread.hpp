// The runner's thread-creation helper.
//
// Threads started with start_thread get a runner-side name (shown in failure
// reports) and, once the thread-start hook is installed (the runner entry
// does this when output is captured), begin with the same capture buffer as
// the thread that started them. Test authors: start your threads with
// runner::start_thread and what they print lands in your test's captured
// output; a plain std::thread prints to the console.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace runner {

// Starts a thread named `name` ("" leaves it unnamed). Throws
// std::system_error like std::thread when the thread cannot be created
// (errc::resource_unavailable_try_again is the would-block case).
std::thread start_thread(std::string name, std::function<void()> body);

// Installs the thread-start hook: from now on start_thread hands the
// starter's capture buffer to the new thread. Stays in place once installed.
void install_thread_start_hook();
bool thread_start_hook_installed();

}  // namespace runner
