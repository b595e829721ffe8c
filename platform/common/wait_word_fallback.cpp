// Waiting on a word where the system has no such wait (wait_word.hpp): one
// process-wide mutex and condition variable for every word. A waker takes
// the mutex after changing the word, so a sleeper that saw the old value
// under the mutex cannot miss the wake.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/common/internal.hpp"
#include "platform/wait_word.hpp"

namespace platform::detail {

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
};

// Never destroyed: a thread may wait while the process ends.
Shared& shared() {
    static Shared* instance = new Shared;
    return *instance;
}

}  // namespace

void fallback_wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit_ns) {
    Shared& s = shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (word.load() != expected) return;
    if (limit_ns < 0) {
        s.changed.wait(lock);
    } else {
        s.changed.wait_for(lock, std::chrono::nanoseconds(limit_ns));
    }
}

void fallback_wake_waiters() {
    Shared& s = shared();
    { const std::lock_guard<std::mutex> lock(s.mutex); }
    s.changed.notify_all();
}

}  // namespace platform::detail
