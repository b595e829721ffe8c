// A real crash for tests (Windows): a store through a null pointer.
#include "platform/testing/platform_testing.hpp"

#include <windows.h>

namespace platform {

namespace {
// Out of line and opaque, so the compiler cannot prove the pointer null.
int* volatile g_nowhere = nullptr;
}  // namespace

void crash_by_null_store() {
    *static_cast<volatile int*>(g_nowhere) = 1;
    // Not reached when the store faults.
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
    for (;;) {
    }
}

}  // namespace platform
