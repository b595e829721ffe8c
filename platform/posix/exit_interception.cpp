// Interception of exit (POSIX, shared C library).
//
// This file defines exit, weakly. A program that links it (it comes with
// on_exit_request) binds its own calls of exit here, before the C library's;
// the C library's definition is found with dlsym(RTLD_NEXT). With a static C
// library its strong definition wins the link and nothing is intercepted
// (on_exit_request then relies on its on_normal_exit registration).
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include "platform/common/internal.hpp"

namespace platform::detail {

namespace {

using ExitFunction = void (*)(int);

ExitFunction next_exit() {
    static const ExitFunction next = [] {
        return reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, "exit"));
    }();
    return next;
}

}  // namespace

void exit_interception_link_anchor() {}

}  // namespace platform::detail

extern "C" __attribute__((weak, noreturn)) void exit(int status) noexcept {
    platform::detail::run_exit_request_handlers();
    const platform::detail::ExitFunction next = platform::detail::next_exit();
    if (next != nullptr && next != &::exit) next(status);
    // No C library exit to forward to: end without the exit work, which
    // cannot be reached.
    std::fflush(nullptr);
    std::_Exit(status);
}
