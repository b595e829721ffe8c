// A real crash for tests (POSIX): a store through a null pointer.
#include "platform/testing/platform_testing.hpp"

#include <csignal>
#include <cstdlib>

namespace platform {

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
