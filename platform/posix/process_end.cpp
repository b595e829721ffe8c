// Hooks into a normal end of the process (POSIX: exit and quick_exit).
#include <cstdlib>

#include "platform/process_end.hpp"

namespace platform {

void on_normal_exit(void (*handler)()) {
    (void)std::atexit(handler);
    (void)std::at_quick_exit(handler);
}

}  // namespace platform
