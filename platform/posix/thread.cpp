// Threads with a chosen stack size (std::thread cannot choose one); made,
// joined and detached in common/pthread_thread.cpp.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/common/internal.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix_internal.hpp"

namespace platform {

namespace {

// Rounds up to a whole number of pages, taking 4096 when sysconf gives no positive size: with
// 4096-byte pages, 10000 becomes (10000 + 4095) / 4096 * 4096 = 12288.
std::size_t page_rounded(std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (size + unit - 1) / unit * unit;
}

}  // namespace

Result<Thread> start_thread(std::size_t stack_size, std::function<void()> body) {
    // The minimum is applied before rounding, so the size is both at least PTHREAD_STACK_MIN and a
    // whole number of pages.
    const std::size_t size = page_rounded(std::max(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    std::uintptr_t native = 0;
    const int rc = detail::start_pthread(size, std::move(body), native);
    if (rc != 0) return Error::from_os(rc);
    return Thread::adopt(native);
}

Result<Thread> start_test_thread(std::size_t stack_size, std::function<void()> body) {
    const std::size_t size = page_rounded(std::max(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    // Taken before the thread exists so that it starts with the block in place; a failed start
    // returns it, and a started thread's handle keeps it for join to pass on.
    void* crash_stack = detail::take_crash_stack();
    std::uintptr_t native = 0;
    const int rc = detail::start_pthread(size, std::move(body), native, crash_stack);
    if (rc != 0) {
        detail::give_back_crash_stack(crash_stack);  // no thread ever saw it
        return Error::from_os(rc);
    }
    return Thread::adopt(native, crash_stack);
}

std::optional<std::size_t> current_thread_stack_size() {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return std::nullopt;
    std::size_t size = 0;
    // The attributes are destroyed before rc is checked, so they are released whether or not the
    // size could be read.
    const int rc = ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
    if (rc != 0) return std::nullopt;
    return size;
}

}  // namespace platform
