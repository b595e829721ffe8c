// Crash handling (POSIX): a fault already ends the process by its signal,
// which the parent sees; nothing needs changing.
#include <csignal>
#include <cstdlib>

#include "platform/system.hpp"

namespace platform {

void end_process_on_crash() {}

namespace {
// Out of line and opaque, so the compiler cannot prove the pointer null.
int* volatile g_nowhere = nullptr;
}  // namespace

// Not instrumented: the sanitizers would report the store instead of letting
// it fault.
__attribute__((no_sanitize("address", "undefined"))) void crash_by_null_store() {
    std::signal(SIGSEGV, SIG_DFL);
    *static_cast<volatile int*>(g_nowhere) = 1;
    // Not reached when the store faults; end by the same signal otherwise.
    std::raise(SIGSEGV);
    std::abort();
}

}  // namespace platform
