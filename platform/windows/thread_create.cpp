// Interception of thread creation (Windows).
//
// With mingw-w64's POSIX-threads compiler, std::thread goes through
// winpthreads' pthread_create, and the build links everything statically.
// The link option --wrap=pthread_create (set on the platform library's link
// interface, with --undefined=__wrap_pthread_create so that this file is
// always linked) sends every reference to pthread_create, those inside the
// C++ runtime included, to __wrap_pthread_create below; __real_pthread_create
// is winpthreads' own.
//
// MSVC's std::thread calls _beginthreadex directly and offers no such seam:
// there the hook cannot be installed.
#include "platform/common/internal.hpp"

#if defined(__MINGW32__)

#include <pthread.h>

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                     void* arg);

namespace platform::detail {

namespace {

struct Call {
    pthread_t* thread;
    const pthread_attr_t* attr;
};

int call_real(void* call, ThreadStartRoutine start, void* arg) {
    const Call* c = static_cast<const Call*>(call);
    return __real_pthread_create(c->thread, c->attr, start, arg);
}

}  // namespace

bool thread_creation_interceptable() { return true; }

}  // namespace platform::detail

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                     void* arg) {
    platform::detail::Call call{thread, attr};
    return platform::detail::create_thread_with_hook(start, arg, &platform::detail::call_real, &call);
}

#else

namespace platform::detail {

bool thread_creation_interceptable() { return false; }

}  // namespace platform::detail

#endif
