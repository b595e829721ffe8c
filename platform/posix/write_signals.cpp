// The write-signal hold (POSIX): write_signals.hpp.
#include <csignal>

#include <pthread.h>
#include <signal.h>

#include "platform/posix/posix_internal.hpp"
#include "platform/write_signals.hpp"

namespace platform {

namespace {

// Plain per-thread data without destructors (thread_slot.hpp says why).
thread_local bool t_write_signals_held = false;
thread_local sigset_t t_mask_before_hold;

// Blocks the write signals on the calling thread, keeping the mask it had.
bool block_write_signals(sigset_t& before) {
    const sigset_t set = detail::write_signal_set();
    return ::pthread_sigmask(SIG_BLOCK, &set, &before) == 0;
}

}  // namespace

namespace detail {

const sigset_t* mask_before_write_signal_hold() { return t_write_signals_held ? &t_mask_before_hold : nullptr; }

}  // namespace detail

WriteSignalHold::WriteSignalHold() {
#if PLATFORM_THREAD_SIGMASK
    if (t_write_signals_held) return;
    if (!block_write_signals(t_mask_before_hold)) return;
    t_write_signals_held = true;
    holding_ = true;
#endif
}

WriteSignalHold::~WriteSignalHold() {
    if (!holding_) return;
    // A guarded write took off any signal it raised; anything else pending
    // is the program's own and is delivered as it would have been.
    t_write_signals_held = false;
    (void)::pthread_sigmask(SIG_SETMASK, &t_mask_before_hold, nullptr);
}

WriteSignalHoldPause::WriteSignalHoldPause() {
    if (!t_write_signals_held) return;
    if (::pthread_sigmask(SIG_SETMASK, &t_mask_before_hold, nullptr) != 0) return;
    t_write_signals_held = false;
    paused_ = true;
}

WriteSignalHoldPause::~WriteSignalHoldPause() {
    if (!paused_) return;
    // The code that ran meanwhile may have changed the mask: what it left is
    // what the hold ends with.
    if (block_write_signals(t_mask_before_hold)) t_write_signals_held = true;
}

bool write_signals_held() { return t_write_signals_held; }

}  // namespace platform
