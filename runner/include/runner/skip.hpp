// Skipping a test at run time.
//
//   TEST(reads_the_device) {
//       if (!device_present()) SKIP("no device attached");
//       ...
//   }
//
// SKIP("reason") ends the test where it stands, like a failing check, but
// the test is reported as ignored with the reason, in every report format,
// just like a test declared with IGNORE("reason"). Destructors run on the
// way out (it unwinds as a failure signal does). It works in the test's own
// thread and in the helper threads it starts with runner::start_thread (a
// join raises it again in the joining thread; a helper that skips without
// being joined makes the test skip once its body returns), and in tests run
// in a child process. Like a failure signal, it must not be swallowed by a
// catch(...) in test code. RUNNER_SKIP is the same macro; SKIP is not
// defined under RUNNER_NO_SHORT_MACROS.
#pragma once

#include "runner/language_check.hpp"

#include <string>

#include "runner/failure.hpp"

namespace runner {

// What a skip raises: a failure signal whose payload (an OtherPayload) holds
// one of these. Only the runner looks at it.
struct SkipRequest {
    std::string reason;
};

// Ends the calling test as skipped with `reason`. Writes no report.
[[noreturn]] void skip_test(std::string reason);

}  // namespace runner

#define RUNNER_SKIP(reason) ::runner::skip_test(reason)

#if !defined(RUNNER_NO_SHORT_MACROS)
#define SKIP(reason) RUNNER_SKIP(reason)
#endif
