// Process-wide hooks that the runner entry installs for a run with captured
// output.
//
// The failure hook handles failures that cannot be unwound: std::terminate,
// reached by an exception escaping a noexcept function or a thread's body,
// or by an explicit call. While it is installed, terminating
//   1. locks standard error, then standard output (stderr_lock / stdout_lock
//      of capture.hpp) and keeps both locked, so no other thread's output can
//      come between what follows or after it;
//   2. stops capture on the failing thread and takes its buffer; unless the
//      buffer is poisoned (a write broke off while holding its lock), closed
//      (its test has ended and was reported: the thread is one it left
//      behind) or its lock cannot be had within a second, writes the
//      buffer's bytes to standard output and flushes it, ignoring write
//      errors;
//   3. writes the failure report of the active exception to standard error.
//      A failure signal wrote its report into the capture buffer when it was
//      raised (or to standard error, when nothing was captured), so it
//      already came out in step 2, after the output that preceded it; any
//      other exception, or none, gets its report here;
//   4. ends the process through the platform's fail-fast abort.
//
// The thread-start hook (capture inheritance) lives in thread.hpp; unlike the
// failure hook it stays in place once installed.
#pragma once

namespace runner {

// Installs the failure hook as the terminate handler, keeping the previous
// handler. Idempotent.
void install_failure_hook();
// Puts the previous terminate handler back. Does nothing when the hook is not
// installed.
void reset_failure_hook();
bool failure_hook_installed();

}  // namespace runner
