// The runner's thread-creation helper.
//
// Threads started with start_thread get a runner-side name (shown in failure
// reports) and, once the thread-start hook is installed (the runner entry
// does this when output is captured), begin with the same capture buffer as
// the thread that started them.
//
// For test authors: start the helper threads of a test with
// runner::start_thread. What they print (runner::print_out / print_err,
// std::cout, std::cerr, std::clog) and the failure report of a failure they
// raise then land in your test's captured output, in write order with the
// test's own output, and threads they start in turn inherit the same buffer.
// Threads started with a plain std::thread or std::jthread inherit the
// buffer as well where the platform can intercept thread creation (Linux,
// and the mingw-w64 Windows build; not MSVC), but keep no name.
// A failure signal that escapes the body of such a thread ends the process
// (std::terminate): the failure hook writes the test's captured output and
// the report first. Join your threads before the test returns.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace runner {

// Starts a thread named `name` ("" leaves it unnamed). Throws
// std::system_error like std::thread when the thread cannot be created
// (errc::resource_unavailable_try_again is the would-block case).
std::thread start_thread(std::string name, std::function<void()> body);

// Installs the thread-start hook: from now on start_thread, and every other
// thread creation the platform can intercept (std::thread, std::jthread),
// hands the starter's capture buffer to the new thread. Stays in place once
// installed.
void install_thread_start_hook();
bool thread_start_hook_installed();

}  // namespace runner
