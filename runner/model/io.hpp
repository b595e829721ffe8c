// The runner's I/O model. Every output operation returns an IoStatus (or an
// IoResult<T>); the first error ends the operation and travels back to the
// caller unchanged, up to the runner entry, which reports it with
// "error: io error when listing tests: {error.diagnostic()}" and status 101.
#pragma once

#include "runner/language_check.hpp"

#include "platform/platform.hpp"

namespace runner {

using IoError = platform::Error;
using IoStatus = platform::Status;
template <typename T>
using IoResult = platform::Result<T>;

// Propagates the first error of an expression yielding IoStatus.
#define RUNNER_TRY(expr)                                  \
    do {                                                  \
        ::runner::IoStatus runner_try_status_ = (expr);   \
        if (!runner_try_status_.is_ok()) {                \
            return runner_try_status_.error();            \
        }                                                 \
    } while (false)

}  // namespace runner
