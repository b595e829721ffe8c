// The runner's I/O model. Every output operation returns an IoStatus (or an
// IoResult<T>); the first error ends the operation and travels back to the
// caller unchanged, up to the runner entry, which reports it with
// "error: io error when listing tests: {error.diagnostic()}" and status 101.
#pragma once

#include "runner/language_check.hpp"

#include <utility>

#include "platform/platform.hpp"

namespace runner {

using IoError = platform::Error;
using IoStatus = platform::Status;
template <typename T>
using IoResult = platform::Result<T>;

namespace detail {

// What RUNNER_TRY returns: the failed status itself, moved whole into a
// function that returns IoStatus (no copy of its error and no new status
// around it), or its error for one that returns an IoResult.
class FailedStatus {
public:
    explicit FailedStatus(IoStatus& status) : status_(status) {}
    operator IoStatus() const { return std::move(status_); }  // NOLINT: converts on purpose
    template <typename T>
    operator IoResult<T>() const {  // NOLINT: converts on purpose
        return status_.error();
    }

private:
    IoStatus& status_;
};

}  // namespace detail

// Propagates the first error of an expression yielding IoStatus.
#define RUNNER_TRY(expr)                                                        \
    do {                                                                        \
        ::runner::IoStatus runner_try_status_ = (expr);                         \
        if (!runner_try_status_.is_ok()) {                                      \
            return ::runner::detail::FailedStatus(runner_try_status_);          \
        }                                                                       \
    } while (false)

}  // namespace runner
