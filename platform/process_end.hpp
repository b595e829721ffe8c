// Hooks into the ways this process ends.
#pragma once

namespace platform {

// Runs `handler` when the process ends normally: std::exit (a return from
// main included) and, where the C library offers it, std::quick_exit. The
// handler runs on the thread that asked to exit, before the exit work
// registered earlier than it. _exit / _Exit, abort, a fatal signal and, on
// Windows, ExitProcess and TerminateProcess are not normal exits: nothing
// can intercept them, and the handler never runs for them.
void on_normal_exit(void (*handler)());

}  // namespace platform
