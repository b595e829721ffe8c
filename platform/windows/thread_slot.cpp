// Per-thread slots as fiber-local storage: FlsAlloc's callback is the
// release function, run by the ending thread for a value that is not null.
// (Threads that never turn into fibers have one fiber, so fiber-local is
// thread-local here.)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/thread_slot.hpp"

namespace platform {

ThreadSlot::ThreadSlot(Release release) {
    const DWORD index = ::FlsAlloc(release);
    if (index == FLS_OUT_OF_INDEXES) {
        std::fputs("fatal: no per-thread slot is left in this process\n", stderr);
        std::abort();
    }
    key_ = index;
}

void* ThreadSlot::get() const noexcept { return ::FlsGetValue(static_cast<DWORD>(key_)); }

bool ThreadSlot::set(void* value) noexcept { return ::FlsSetValue(static_cast<DWORD>(key_), value) != FALSE; }

}  // namespace platform
