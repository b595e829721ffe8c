// Waiting on a word (wait_word.hpp) on Windows: the portable fallback.
#include "platform/wait_word.hpp"

#include "platform/common/internal.hpp"

namespace platform {

void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit_ns) {
    detail::fallback_wait_while_equal(word, expected, limit_ns);
}

void wake_waiters(std::atomic<std::uint32_t>& /*word*/) { detail::fallback_wake_waiters(); }

}  // namespace platform
