// The calling thread's signal mask, for tests (Windows: there are no
// signals to block).
#include "platform/testing/platform_testing.hpp"

namespace platform {

bool write_signals_blocked() { return false; }

}  // namespace platform
