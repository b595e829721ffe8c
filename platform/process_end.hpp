// Hooks into the ways this process ends.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs `handler` when the process ends normally: std::exit (a return from
// main included) and, where the C library offers it, std::quick_exit. The
// handler runs on the thread that asked to exit, before the exit work
// registered earlier than it. _exit / _Exit, abort, a fatal signal and, on
// Windows, ExitProcess and TerminateProcess are not normal exits: nothing
// can intercept them, and the handler never runs for them.
void on_normal_exit(void (*handler)());

// Removes every temporary directory a TempDir still owns, with its contents,
// ignoring errors. The paths out of the process call it: exit_process,
// fail_fast_abort, a normal exit, and the handlers this layer installs with
// the first TempDir (POSIX: SIGINT, SIGTERM and SIGHUP when their action is
// the default, which remove the directories and then end the process by the
// same signal; Windows: a console control handler). On POSIX it is safe in
// a signal handler: no lock, no allocation.
void remove_live_temp_dirs();

// The paths of the temporary directories TempDir objects own right now.
std::vector<std::string> live_temp_dirs();

}  // namespace platform
