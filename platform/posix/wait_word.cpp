// Waiting on a word (wait_word.hpp) on POSIX: a futex on Linux, the portable
// fallback elsewhere.
#include "platform/wait_word.hpp"

#include "platform/common/internal.hpp"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

namespace platform {

#if defined(__linux__)

namespace {

// The futex calls take the word's address; std::atomic<std::uint32_t> is
// the plain word it wraps.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* address_of(const std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

}  // namespace

void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit_ns) {
    timespec limit{};
    timespec* limit_pointer = nullptr;
    if (limit_ns >= 0) {
        limit.tv_sec = static_cast<time_t>(limit_ns / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(limit_ns % 1'000'000'000);
        limit_pointer = &limit;
    }
    // Returns at once when the word no longer holds `expected`; an
    // interruption or the limit returns too, and the caller looks again.
    (void)::syscall(SYS_futex, address_of(word), FUTEX_WAIT_PRIVATE, expected, limit_pointer, nullptr, 0);
}

void wake_waiters(std::atomic<std::uint32_t>& word) {
    (void)::syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}

#else

void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit_ns) {
    detail::fallback_wait_while_equal(word, expected, limit_ns);
}

void wake_waiters(std::atomic<std::uint32_t>& /*word*/) { detail::fallback_wake_waiters(); }

#endif

}  // namespace platform
