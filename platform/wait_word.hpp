// Sleeping until a word in memory changes, and waking a thread that sleeps
// on it: what a queue needs under its own mutex to make a reader sleep. A
// condition variable does the same, but its wait leaves its mutex marked as
// contended when it returns, so the next unlock makes a system call that
// wakes nobody.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Sleeps while `word` holds `expected`, at most `limit_ns` nanoseconds
// (negative: no limit). It may also return early, with the word unchanged
// (the caller looks again). Linux: a futex wait, nothing else.
void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit_ns);

// Wakes the threads sleeping in wait_while_equal on `word` (change the word
// first). Linux: a futex wake.
void wake_waiters(std::atomic<std::uint32_t>& word);

}  // namespace platform
