// Interception of thread creation (POSIX).
//
// This file defines pthread_create. A program that links it (it comes with
// install_thread_start_hook) uses this definition for every call: in a
// dynamic link the program exports it, so the calls made inside the shared
// C++ runtime for std::thread bind here first; in a static link the C
// library's own definition is weak and this one takes its place. The call is
// then forwarded to the C library's creation:
//   - static link (glibc): its implementation under the internal name
//     __pthread_create_2_1, referenced weakly here. A weak reference does not
//     take the member out of libc.a on its own, so the platform library's
//     link interface adds --undefined=__pthread_create (CMake package and
//     Bazel target alike), another name the same member defines. (Not the
//     name referenced here: the option's reference is a strong one, and
//     would make this one an unresolved strong reference in a dynamic link.)
//     The shared C library exports neither name, so in a dynamic link the
//     weak reference stays null, and the option changes nothing.
//   - a sanitizer runtime linked into the program itself (clang's
//     default): its interceptor, under the name it keeps beside the plain
//     one. The runtime's pthread_create is weak and this definition has
//     replaced it, so the lookup below would skip it and go straight to the
//     C library: the sanitizer would never learn of the thread (its leak
//     check would not scan the thread's stack, and report what only that
//     stack holds).
//   - dynamic link: the next definition in lookup order, found with
//     dlsym(RTLD_NEXT): the C library's, or a sanitizer runtime's interceptor
//     that forwards in turn.
// A static link made without that option has no creation to forward to:
// the first thread start ends the program with a message saying so.
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/write_signals.hpp"

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

#if defined(__GLIBC__)
// glibc's implementation behind pthread_create, defined in libc.a; the
// shared library keeps it local.
extern "C" int __pthread_create_2_1(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) __attribute__((weak));
#endif

// A sanitizer runtime's interceptor of thread creation, when one is linked in
// (statically or from its shared library); forwards to the C library.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace platform::detail {

namespace {

[[noreturn]] void no_thread_creation() {
    static constexpr char kMessage[] =
        "error: this program cannot start threads: it is linked statically without "
        "-Wl,--undefined=__pthread_create (the brevoll platform library's link options)\n";
    (void)!::write(2, kMessage, sizeof kMessage - 1);
    std::abort();
}

PthreadCreate find_next_pthread_create() {
    if (&::__interceptor_pthread_create != nullptr) return &::__interceptor_pthread_create;
#if defined(__GLIBC__)
    // Defined only when the C library is linked in statically.
    if (&::__pthread_create_2_1 != nullptr) return &::__pthread_create_2_1;
#endif
    auto found = reinterpret_cast<PthreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    // Found nothing, or only this very definition (a static link without
    // the C library's creation): no thread could ever be made.
    if (found == nullptr || found == &::pthread_create) no_thread_creation();
    return found;
}

PthreadCreate next_pthread_create() {
    static const PthreadCreate next = find_next_pthread_create();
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

// Whether the attributes give the new thread a signal mask of their own.
bool sets_own_mask(const pthread_attr_t* attr) {
#if PLATFORM_THREAD_SIGMASK
    sigset_t mask;
    return attr != nullptr && ::pthread_attr_getsigmask_np(attr, &mask) == 0;
#else
    (void)attr;
    return false;
#endif
}

}  // namespace

bool thread_creation_interceptable() { return true; }

}  // namespace platform::detail

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
    platform::detail::Call call{thread, attr};
    if (platform::detail::mask_before_write_signal_hold() != nullptr && !platform::detail::sets_own_mask(attr)) {
        // A thread made on a thread that holds its write signals, by code
        // that did not choose the new thread's mask: it must not inherit
        // the hold (write_signals.hpp).
        const platform::WriteSignalHoldPause pause;
        return platform::detail::create_thread_with_hook(start, arg, &platform::detail::call_next, &call);
    }
    return platform::detail::create_thread_with_hook(start, arg, &platform::detail::call_next, &call);
}
