// Keeping a report's stream to itself.
//
// A machine-readable report (JSON lines, a JUnit document) must stay
// parseable whatever the tests write. Tests can write past the runner's
// capture: printf, writes to descriptor 1 / the standard-output handle,
// child processes that inherit the streams. While a StdoutDiversion exists,
// the process's standard output (POSIX: descriptor 1 and the C runtime's
// stdout; Windows: STD_OUTPUT_HANDLE, the C runtime's descriptor 1 and
// stdout) points at standard error, so all of that lands there, and the
// report alone is written through the diversion to the original standard
// output. Destroying it points standard output back where it was.
#pragma once

#include <memory>
#include <string_view>

#include "platform/platform.hpp"

namespace platform {

class StdoutDiversion {
public:
    virtual ~StdoutDiversion() = default;
    // Writes all bytes to the original standard output, unbuffered: each
    // call reaches the operating system before it returns.
    virtual Status write_all(std::string_view bytes) = 0;
};

// Keeps a private copy of the original standard output (not inherited by
// children) and points standard output at standard error, or at the null
// device when standard error is closed. Then flushes the C runtime's stdout:
// bytes it still held (printed before main without a line end, say) are
// stray output and go the new way, never ahead of the report. Fails when
// there is no standard output to keep.
Result<std::unique_ptr<StdoutDiversion>> divert_stdout_to_stderr();

}  // namespace platform
