// The calling thread's signal mask, for tests (POSIX).
#include "platform/testing/platform_testing.hpp"

#include <csignal>

#include <pthread.h>
#include <signal.h>

namespace platform {

bool write_signals_blocked() {
    sigset_t mask;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0) return false;
    return sigismember(&mask, SIGPIPE) == 1 || sigismember(&mask, SIGXFSZ) == 1;
}

}  // namespace platform
