// Crash handling (POSIX): a fault already ends the process by its signal,
// which the parent sees; nothing needs changing.
#include "platform/system.hpp"

namespace platform {

void end_process_on_crash() {}

}  // namespace platform
