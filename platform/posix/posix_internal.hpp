// Helpers shared by the POSIX implementation files.
#pragma once

#include <string>
#include <vector>

namespace platform::detail {

// A closed pipe must give EPIPE (BrokenPipe), not end the process: SIGPIPE
// is ignored process-wide, once, before the first write or spawn. Children
// get the default disposition back (see spawn).
void ignore_sigpipe_once();

// The current environment as raw "NAME=VALUE" entries (bytes unchanged),
// taken under the lock that guards every environment access of this layer.
std::vector<std::string> raw_environment();

}  // namespace platform::detail
