// The handlers that run at the start of std::exit (on_exit_request). Each
// implementation calls run_exit_request_handlers from its interception of
// exit.
#include <atomic>
#include <cstdlib>

#include "platform/common/internal.hpp"
#include "platform/process_end.hpp"

namespace platform {

namespace detail {

namespace {

constexpr int kMaxExitRequestHandlers = 4;
std::atomic<void (*)()> g_exit_request_handlers[kMaxExitRequestHandlers];
std::atomic<int> g_exit_request_count{0};

}  // namespace

void run_exit_request_handlers() {
    for (int i = g_exit_request_count.load(std::memory_order_acquire); i-- > 0;) {
        if (void (*handler)() = g_exit_request_handlers[i].load(std::memory_order_acquire)) handler();
    }
}

}  // namespace detail

void on_exit_request(void (*handler)()) {
    const int at = detail::g_exit_request_count.load(std::memory_order_acquire);
    if (at < detail::kMaxExitRequestHandlers) {
        detail::g_exit_request_handlers[at].store(handler, std::memory_order_release);
        detail::g_exit_request_count.store(at + 1, std::memory_order_release);
        detail::exit_interception_link_anchor();
    }
    on_normal_exit(handler);
}

}  // namespace platform
