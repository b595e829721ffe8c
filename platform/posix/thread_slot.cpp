// Per-thread slots as pthread keys: the key's destructor is the release
// function, run by the ending thread for a value that is not null.
#include "platform/thread_slot.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

ThreadSlot::ThreadSlot(Release release) {
    pthread_key_t key{};
    if (::pthread_key_create(&key, release) != 0) {
        std::fputs("fatal: no per-thread slot is left in this process\n", stderr);
        std::abort();
    }
    key_ = static_cast<std::uintptr_t>(key);
}

void* ThreadSlot::get() const noexcept { return ::pthread_getspecific(static_cast<pthread_key_t>(key_)); }

bool ThreadSlot::set(void* value) noexcept {
    return ::pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}

}  // namespace platform
