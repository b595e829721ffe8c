// Test support that needs the operating system. Declared here, implemented
// beside the rest of each platform (posix/, windows/), and built into the
// library platform_testing, which only tests and test programs link.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace platform {

// Ends the process the way a wild memory access does: a store through a null
// pointer, left to the platform's default handling of the fault (on POSIX a
// handler that a sanitizer installed is put aside first, so the process dies
// by SIGSEGV; on Windows it is an access violation, 0xC0000005). For tests
// of how crashes are reported.
[[noreturn]] void crash_by_null_store();

// How many file descriptors (POSIX) or handles (Windows) this process has
// open; std::nullopt when the platform cannot tell. Tests use it to check
// that starting children leaks nothing.
std::optional<std::size_t> open_handle_count();

// Closes this process's standard error for good (POSIX: descriptor 2;
// Windows: the C runtime's descriptor 2 and the standard-error handle), the
// way a program started with standard error closed finds it. For tests of
// what still works without it.
void close_standard_error();

// Whether the calling thread has SIGPIPE or SIGXFSZ blocked (POSIX); false
// on Windows, which has neither. For tests of the signal state that test
// bodies and the programs they start see.
bool write_signals_blocked();

// Runs `body` in a forked copy of this process and waits for the copy to
// end; the copy ends with status 0 when `body` returns. For tests of what a
// forked child does with the state it inherits (exit handlers, signal
// handlers). Unsupported where processes cannot be forked (Windows).
Result<ExitStatus> run_in_forked_child(void (*body)());

// What a forked copy wrote to its standard output and error, and how it
// ended.
struct ForkedOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Like run_in_forked_child, with the copy's standard output and error
// pointed at pipes that are read to the end; `body` is given `context`.
Result<ForkedOutput> run_in_forked_child_with_output(void (*body)(void*), void* context);

// Whether this program is built with AddressSanitizer or ThreadSanitizer,
// which take the fatal signals (and a thread's alternate stack) for
// themselves.
constexpr bool built_with_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace platform
