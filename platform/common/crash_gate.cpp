// The gate between a process's own writes to its crash stream and the crash
// reporter's record (CrashStreamWrite). Portable: one lock-free atomic, which
// the reporter may use inside a signal handler.
#include <atomic>
#include <thread>

#include "platform/common/internal.hpp"
#include "platform/crash_report.hpp"

namespace platform {

namespace {

constexpr int kFree = 0;
constexpr int kWriting = 1;
constexpr int kRecord = 2;  // taken for good: the process is ending

std::atomic<int> g_gate{kFree};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

CrashStreamWrite::CrashStreamWrite() {
    for (;;) {
        int expected = kFree;
        if (g_gate.compare_exchange_weak(expected, kWriting, std::memory_order_acquire)) return;
        std::this_thread::yield();
    }
}

CrashStreamWrite::~CrashStreamWrite() { g_gate.store(kFree, std::memory_order_release); }

namespace detail {

bool take_crash_stream_for_record(void (*pause)(), int attempts) {
    for (int i = 0;; ++i) {
        int expected = kFree;
        if (g_gate.compare_exchange_strong(expected, kRecord, std::memory_order_acquire)) return true;
        if (i >= attempts) return false;
        pause();
    }
}

}  // namespace detail

}  // namespace platform
