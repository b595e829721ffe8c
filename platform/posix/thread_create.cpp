// Interception of thread creation (POSIX, dynamically linked C library).
//
// This file defines pthread_create. A program that links it (it comes with
// install_thread_start_hook) exports the definition, so every call in the
// process, including those made inside the shared C++ runtime for
// std::thread, binds here first. The call is forwarded to the next
// definition in lookup order, found with dlsym(RTLD_NEXT): the C library's,
// or a sanitizer runtime's interceptor that forwards in turn.
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>

#include "platform/common/internal.hpp"

namespace platform::detail {

namespace {

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreate next_pthread_create() {
    static const PthreadCreate next = [] {
        auto found = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
        // Found nothing, or only this very definition (a static link): no
        // thread could ever be made.
        if (found == nullptr || found == &::pthread_create) std::abort();
        return found;
    }();
    return next;
}

struct Call {
    pthread_t* thread;
    const pthread_attr_t* attr;
};

int call_next(void* call, ThreadStartRoutine start, void* arg) {
    const Call* c = static_cast<const Call*>(call);
    return next_pthread_create()(c->thread, c->attr, start, arg);
}

}  // namespace

bool thread_creation_interceptable() { return true; }

}  // namespace platform::detail

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
    platform::detail::Call call{thread, attr};
    return platform::detail::create_thread_with_hook(start, arg, &platform::detail::call_next, &call);
}
