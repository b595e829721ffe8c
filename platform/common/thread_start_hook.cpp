// The installed thread-start hook and the trampoline that runs it on a new
// thread; the interception of the creation call is per OS
// (posix/thread_create.cpp, windows/thread_create.cpp).
#include <atomic>
#include <new>

#include "platform/common/internal.hpp"
#include "platform/thread_start_hook.hpp"

namespace platform {

namespace detail {

namespace {

// Each installed hook is kept for the life of the process: a thread being
// created while a new one is installed may still use the old one.
std::atomic<const ThreadStartHook*> g_hook{nullptr};

struct Handover {
    ThreadStartRoutine start;
    void* arg;
    void* context;
    const ThreadStartHook* hook;
};

void* run_with_context(void* raw) {
    const Handover handover = *static_cast<Handover*>(raw);
    delete static_cast<Handover*>(raw);
    handover.hook->adopt(handover.context);
    return handover.start(handover.arg);
}

}  // namespace

int create_thread_with_hook(ThreadStartRoutine start, void* arg, RealThreadCreate create, void* call) {
    const ThreadStartHook* hook = g_hook.load(std::memory_order_acquire);
    void* context = hook != nullptr ? hook->capture() : nullptr;
    if (context == nullptr) return create(call, start, arg);
    auto* handover = new (std::nothrow) Handover{start, arg, context, hook};
    if (handover == nullptr) {
        hook->discard(context);
        return create(call, start, arg);
    }
    const int rc = create(call, &run_with_context, handover);
    if (rc != 0) {
        delete handover;
        hook->discard(context);
    }
    return rc;
}

}  // namespace detail

bool install_thread_start_hook(const ThreadStartHook& hook) {
    if (!detail::thread_creation_interceptable()) return false;
    detail::g_hook.store(new ThreadStartHook(hook), std::memory_order_release);
    return true;
}

}  // namespace platform
