// Helpers shared by the POSIX implementation files.
#pragma once

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <signal.h>

// A sanitizer's interception of thread creation starts the new thread with
// a mask of its own choosing, whatever the attributes or the creator's
// hold say: there, no thread holds its write signals.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_SANITIZED_THREADS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLATFORM_SANITIZED_THREADS 1
#endif
#endif
#ifndef PLATFORM_SANITIZED_THREADS
#define PLATFORM_SANITIZED_THREADS 0
#endif

// Whether a thread can be started with a signal mask of its own
// (pthread_attr_setsigmask_np, glibc 2.32): what a write-signal hold needs
// (write_signals.hpp), so that the threads a holding thread starts do not
// inherit its block.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32)) && !PLATFORM_SANITIZED_THREADS
#define PLATFORM_THREAD_SIGMASK 1
#else
#define PLATFORM_THREAD_SIGMASK 0
#endif

namespace platform::detail {

// SIGPIPE and SIGXFSZ, the two signals below.
sigset_t write_signal_set();

// The mask the calling thread had before its write-signal hold; null when
// it does not hold (write_signals.hpp).
const sigset_t* mask_before_write_signal_hold();

// Two signals that a write of this layer may raise, each of which would end
// the process without a word by default:
// - SIGPIPE, for a pipe (or FIFO) whose reader has gone: our writes must get
//   EPIPE (BrokenPipe) instead. A process-wide ignore is no answer: it would
//   be inherited by every program a test starts (std::system too), and a
//   pipeline there would never see its reader go.
// - SIGXFSZ, for a write that would make a file grow past the process's
//   file-size limit (RLIMIT_FSIZE, `ulimit -f`): the write must fail with
//   EFBIG, an error the caller reports.
// While a guard lives, the calling thread has both blocked; a signal that
// the guarded write raised (and that the thread did not block already) is
// taken off before the mask is restored. Nothing changes for other threads
// or for the programs a test starts. On a thread that holds them blocked
// already (write_signals.hpp) the guard changes no mask; it only takes off
// a signal its write raised.
class WriteSignalGuard {
public:
    WriteSignalGuard();
    ~WriteSignalGuard();
    WriteSignalGuard(const WriteSignalGuard&) = delete;
    WriteSignalGuard& operator=(const WriteSignalGuard&) = delete;

    // The guarded writes ended with `err` (errno, 0 for none): only EPIPE
    // and EFBIG come with a signal, so for any other the ending skips the
    // look at the pending signals (one system call less per write).
    void note_result(int err) { may_have_raised_ = err == EPIPE || err == EFBIG; }

private:
    sigset_t previous_{};
    bool blocked_ = false;
    bool held_ = false;  // by the thread's hold
    bool may_have_raised_ = true;
};

// The current environment as raw "NAME=VALUE" entries (bytes unchanged),
// taken under the lock that guards every environment access of this layer.
std::vector<std::string> raw_environment();

// A descriptor this layer opens must never take the number of a closed
// standard stream (0, 1 or 2): whatever the process then writes to that
// stream (the console report on a closed standard output) would land in the
// file or pipe. Moves `fd` above 2 (close-on-exec) when it is one of them and
// returns the descriptor to use; a negative `fd` is returned unchanged. When
// the move fails, the descriptor is closed and -1 returned with errno set.
int above_standard_streams(int fd);

// The crash reporter's alternate signal stacks for test threads
// (crash_report.cpp). A block is taken by the starter before the thread
// exists, put in place by the new thread itself, and given back by the
// joiner once the thread has ended: a thread that has ended takes no signal,
// so a block given back is never in use by two threads, and the thread never
// has to take its stack away again. Taking may return null (no memory).
void* take_crash_stack();
// On the new thread, before anything else: makes `block` its alternate
// stack (one system call) unless it already has one.
void use_crash_stack(void* block);
// After the join: the next test thread may take the block.
void give_back_crash_stack(void* block);
// After a detach: the thread may still run and take a signal on the block,
// so it is never used again (kept reachable, never freed).
void abandon_crash_stack(void* block);

}  // namespace platform::detail
