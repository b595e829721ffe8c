// Helpers shared by the POSIX implementation files.
#pragma once

#include <string>
#include <vector>

namespace platform::detail {

// A closed pipe must give our own writes EPIPE (BrokenPipe), not end the
// process. SIGPIPE stays as the program has it (normally: the default,
// which ends the process), because a process-wide ignore would be inherited
// by every program a test starts (std::system too), and a pipeline there
// would then never see its reader go. Instead each write of this layer
// holds a guard: SIGPIPE is blocked on the writing thread for the write's
// length, and a SIGPIPE the write raised is taken off the thread before the
// mask is restored.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    bool was_blocked_ = false;
};

// The current environment as raw "NAME=VALUE" entries (bytes unchanged),
// taken under the lock that guards every environment access of this layer.
std::vector<std::string> raw_environment();

}  // namespace platform::detail
