// A hook around the creation of every thread of this process.
//
// The runner uses it to make threads that tests start inherit the starter's
// output capture, whatever made them: std::thread, std::jthread, or any
// other code that goes through the POSIX-threads creation call (the Windows
// build's std::thread goes through winpthreads' pthread_create too).
//
// How the call is intercepted:
//   - POSIX (dynamic C library): this layer defines pthread_create itself;
//     the C++ runtime's calls bind to that definition, which forwards to the
//     next one in lookup order (dlsym(RTLD_NEXT): the C library's, or a
//     sanitizer's interceptor in front of it).
//   - Windows with mingw-w64 (static link): the link option
//     --wrap=pthread_create, set on this library's link interface, sends
//     every reference, the C++ runtime's included, to __wrap_pthread_create
//     here, which calls __real_pthread_create.
//   - Elsewhere (MSVC, whose std::thread calls _beginthreadex directly)
//     there is no such seam: install_thread_start_hook returns false and
//     only threads started through the runner's own start_thread inherit.
// Threads made directly with CreateThread / _beginthreadex or clone() are
// never seen. Threads created before the hook is installed are not either.
#pragma once

namespace platform {

struct ThreadStartHook {
    // Runs on the starting thread before the new thread exists; returns the
    // context to hand over, or nullptr for none (then nothing else runs).
    void* (*capture)() = nullptr;
    // Runs on the new thread before its start routine, with that context,
    // and takes it over.
    void (*adopt)(void* context) = nullptr;
    // Runs on the starting thread when no thread could be made; releases
    // the context.
    void (*discard)(void* context) = nullptr;
};

// Installs the hook process-wide (a later call replaces it; threads being
// created at that moment use either one). Returns false when thread creation
// cannot be intercepted with this toolchain.
bool install_thread_start_hook(const ThreadStartHook& hook);

}  // namespace platform
