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

// Runs `handler` at the very start of std::exit, before any exit work: also
// before the work registered after this call (a function-local static made
// later, a later atexit handler), which a handler that ends the process
// itself can so skip. POSIX with a shared C library: this library defines
// `exit` (weak) and forwards to the C library's; mingw-w64 (static): every
// reference to `exit` is wrapped. Where neither works (a static C library,
// MSVC), and for a return from main, it runs as a handler of on_normal_exit.
// It is also registered with on_normal_exit, so it can run twice when it
// returns. At most four handlers; the latest runs first. A forked child
// inherits them: a handler must check whose process it is in.
void on_exit_request(void (*handler)());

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
