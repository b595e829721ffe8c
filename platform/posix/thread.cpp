// Threads with a chosen stack size (std::thread cannot choose one).
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/platform.hpp"

namespace platform {

namespace {

// An exception escaping the body ends the process through std::terminate,
// with the exception still current, as it does for std::thread.
void run_body(std::function<void()>& body) noexcept { body(); }

void* thread_entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    run_body(*body);
    return nullptr;
}

std::size_t page_rounded(std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (size + unit - 1) / unit * unit;
}

}  // namespace

Result<Thread> start_thread(std::size_t stack_size, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int rc = ::pthread_attr_init(&attributes);
    if (rc != 0) return Error::from_os(rc);
    const std::size_t size = page_rounded(std::max(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    rc = ::pthread_attr_setstacksize(&attributes, size);
    pthread_t thread{};
    if (rc == 0) rc = ::pthread_create(&thread, &attributes, &thread_entry, owned.get());
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) return Error::from_os(rc);
    owned.release();  // the thread owns it now
    return Thread::adopt(static_cast<std::uintptr_t>(thread));
}

void Thread::join() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_join(static_cast<pthread_t>(native_), nullptr);
}

void Thread::detach() {
    if (!joinable_) return;
    joinable_ = false;
    ::pthread_detach(static_cast<pthread_t>(native_));
}

std::optional<std::size_t> current_thread_stack_size() {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return std::nullopt;
    std::size_t size = 0;
    const int rc = ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) return std::nullopt;
    return size;
}

}  // namespace platform
