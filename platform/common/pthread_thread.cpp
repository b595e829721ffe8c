// Threads made through POSIX threads: the POSIX build, and the mingw-w64
// build, where winpthreads makes every std::thread as well (windows/thread.cpp
// says why the runner's own threads must come from it too). The stack size
// each build asks for is its own business (posix/thread.cpp,
// windows/thread.cpp).
#include "platform/common/internal.hpp"

#if !defined(_WIN32) || defined(__MINGW32__)

#include <pthread.h>

#include <memory>

#include "platform/system.hpp"

#if !defined(_WIN32)
#include "platform/posix/posix_internal.hpp"
#endif

namespace platform {

namespace {

// What the new thread gets: its body, and the alternate signal stack to put
// in place first (POSIX), if any.
struct Start {
    std::function<void()> body;
    void* crash_stack = nullptr;
};

// An exception escaping the body ends the process through std::terminate,
// with the exception still current, as it does for std::thread.
void run_body(std::function<void()>& body) noexcept { body(); }

void* thread_entry(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
#if !defined(_WIN32)
    if (start->crash_stack != nullptr) detail::use_crash_stack(start->crash_stack);
#endif
    run_body(start->body);
    return nullptr;
}

}  // namespace

namespace detail {

int start_pthread(std::size_t stack_size, std::function<void()> body, std::uintptr_t& native, void* crash_stack) {
    auto owned = std::make_unique<Start>(Start{std::move(body), crash_stack});
    pthread_attr_t attributes;
    int rc = ::pthread_attr_init(&attributes);
    if (rc != 0) return rc;
    rc = ::pthread_attr_setstacksize(&attributes, stack_size);
#if !defined(_WIN32) && PLATFORM_THREAD_SIGMASK
    // A thread started from one that holds its write signals begins with
    // the mask the starter had before the hold (write_signals.hpp).
    if (const sigset_t* before = detail::mask_before_write_signal_hold(); rc == 0 && before != nullptr) {
        rc = ::pthread_attr_setsigmask_np(&attributes, before);
    }
#endif
    pthread_t thread{};
    if (rc == 0) rc = ::pthread_create(&thread, &attributes, &thread_entry, owned.get());
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) return rc;
    owned.release();  // the thread owns it now
    native = static_cast<std::uintptr_t>(thread);
    return 0;
}

}  // namespace detail

void Thread::join() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_join(static_cast<pthread_t>(native_), nullptr);
#if !defined(_WIN32)
    // The thread has ended: its alternate stack can serve the next one.
    detail::give_back_crash_stack(crash_stack_);
#endif
    crash_stack_ = nullptr;
}

void Thread::detach() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_detach(static_cast<pthread_t>(native_));
#if !defined(_WIN32)
    // It may still run, and take a signal on its stack.
    detail::abandon_crash_stack(crash_stack_);
#endif
    crash_stack_ = nullptr;
}

}  // namespace platform

#endif
