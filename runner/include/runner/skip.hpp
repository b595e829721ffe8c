// Skipping a test at run time.
//
//   TEST(reads_the_device) {
//       if (!device_present()) SKIP("no device attached");
//       ...
//   }
//
// SKIP("reason") ends the test where it stands, like a failing check, but
// the test is reported as ignored with the reason, in every report format,
// just like a test declared with IGNORE("reason"). The reason is a C string
// or a text object (std::string, std::string_view). Destructors run on the
// way out (it unwinds as a failure signal does). It works in the test's own
// thread and in the helper threads it starts with runner::start_thread (a
// join raises it again in the joining thread; a helper that skips without
// being joined makes the test skip once its body returns), and in tests run
// in a child process. Like a failure signal, it must not be swallowed by a
// catch(...) in test code. RUNNER_SKIP is the same macro; SKIP is not
// defined under RUNNER_NO_SHORT_MACROS.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>

namespace runner {

// Ends the calling test as skipped with `reason` (a null pointer: no
// reason). Writes no report.
[[noreturn]] void skip_test(const char* reason);

namespace detail {

[[noreturn]] void skip_with_text(const char* data, std::size_t size);

// A C string, or anything holding contiguous chars with data() and size().
template <typename T>
[[noreturn]] void skip_with(const T& reason) {
    if constexpr (requires { reason.data(); reason.size(); }) {
        skip_with_text(reason.data(), static_cast<std::size_t>(reason.size()));
    } else {
        skip_test(reason);
    }
}

}  // namespace detail
}  // namespace runner

#define RUNNER_SKIP(reason) ::runner::detail::skip_with(reason)

#if !defined(RUNNER_NO_SHORT_MACROS)
#define SKIP(reason) RUNNER_SKIP(reason)
#endif
