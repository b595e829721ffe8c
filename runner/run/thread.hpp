// Helper threads, the runner's side (runner/thread.hpp has what a test
// uses; run/thread.cpp implements both).
#pragma once

#include "runner/thread.hpp"
#include "runner/thread_id.hpp"

namespace runner {

// Installs the thread-start hook: from now on start_thread, and every other
// thread creation the platform can intercept (std::thread, std::jthread),
// hands the starter's capture buffer to the new thread. Stays in place once
// installed. The entry does this before a captured run.
void install_thread_start_hook();
bool thread_start_hook_installed();

}  // namespace runner
