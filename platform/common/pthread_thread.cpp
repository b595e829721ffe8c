// Threads made through POSIX threads: the POSIX build, and the mingw-w64
// build, where winpthreads makes every std::thread as well (windows/thread.cpp
// says why the runner's own threads must come from it too). The stack size
// each build asks for is its own business (posix/thread.cpp,
// windows/thread.cpp).
#include "platform/common/internal.hpp"

#if !defined(_WIN32) || defined(__MINGW32__)

#include <pthread.h>

#include <cstring>
#include <memory>
#include <mutex>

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

// The attributes of new threads: their stack size and, when the starting
// thread holds its write signals, the mask it had before the hold (a thread
// started from one that holds them begins with that mask: write_signals.hpp).
// Kept from one start to the next, because giving attributes a signal mask
// allocates in the C library; made again when the size or the mask changes.
class StartAttributes {
public:
    // The attributes for a thread with a stack of `stack_size` bytes, or
    // the error code of the C library.
    int get(std::size_t stack_size, pthread_attr_t*& out) {
        const void* mask = mask_wanted();
        if (!made_ || stack_size != stack_size_ || !same_mask(mask)) {
            if (made_) ::pthread_attr_destroy(&attributes_);
            made_ = false;
            int rc = ::pthread_attr_init(&attributes_);
            if (rc != 0) return rc;
            rc = ::pthread_attr_setstacksize(&attributes_, stack_size);
#if !defined(_WIN32) && PLATFORM_THREAD_SIGMASK
            if (rc == 0 && mask != nullptr) rc = ::pthread_attr_setsigmask_np(&attributes_, static_cast<const sigset_t*>(mask));
            has_mask_ = mask != nullptr;
            if (has_mask_) mask_ = *static_cast<const sigset_t*>(mask);
#endif
            if (rc != 0) {
                ::pthread_attr_destroy(&attributes_);
                return rc;
            }
            stack_size_ = stack_size;
            made_ = true;
        }
        out = &attributes_;
        return 0;
    }

private:
    static const void* mask_wanted() {
#if !defined(_WIN32) && PLATFORM_THREAD_SIGMASK
        return detail::mask_before_write_signal_hold();
#else
        return nullptr;
#endif
    }
    bool same_mask(const void* mask) const {
#if !defined(_WIN32) && PLATFORM_THREAD_SIGMASK
        if (mask == nullptr || !has_mask_) return (mask == nullptr) == !has_mask_;
        return std::memcmp(mask, &mask_, sizeof mask_) == 0;
#else
        (void)mask;
        return true;
#endif
    }

    bool made_ = false;
    std::size_t stack_size_ = 0;
    pthread_attr_t attributes_{};
#if !defined(_WIN32) && PLATFORM_THREAD_SIGMASK
    bool has_mask_ = false;
    sigset_t mask_{};
#endif
};

int create(std::size_t stack_size, void* (*entry)(void*), void* arg, std::uintptr_t& native) {
    // Never destroyed: a thread may start another while the process ends.
    static std::mutex* const mutex = new std::mutex;
    static StartAttributes* const kept = new StartAttributes;
    pthread_t thread{};
    int rc = 0;
    {
        // Held across the creation: the attributes are read there.
        const std::lock_guard<std::mutex> lock(*mutex);
        pthread_attr_t* attributes = nullptr;
        rc = kept->get(stack_size, attributes);
        if (rc == 0) rc = ::pthread_create(&thread, attributes, entry, arg);
    }
    if (rc != 0) return rc;
    native = static_cast<std::uintptr_t>(thread);
    return 0;
}

void* record_entry(void* arg) {
    const TestThreadStart& start = *static_cast<const TestThreadStart*>(arg);
    void (*const run)(void*) noexcept = start.run;
    void* const context = start.context;
#if !defined(_WIN32)
    if (start.crash_stack != nullptr) detail::use_crash_stack(start.crash_stack);
#endif
    run(context);
    return nullptr;
}

}  // namespace

namespace detail {

int start_pthread(std::size_t stack_size, std::function<void()> body, std::uintptr_t& native, void* crash_stack) {
    auto owned = std::make_unique<Start>(Start{std::move(body), crash_stack});
    const int rc = create(stack_size, &thread_entry, owned.get(), native);
    if (rc != 0) return rc;
    owned.release();  // the thread owns it now
    return 0;
}

int start_pthread(std::size_t stack_size, TestThreadStart& start, std::uintptr_t& native) {
    return create(stack_size, &record_entry, &start, native);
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
