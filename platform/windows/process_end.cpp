// Hooks into a normal end of the process (Windows: exit; quick_exit where
// the C runtime has it: MSVC's does, the mingw-w64 one does not).
#include <cstdlib>

#include "platform/process_end.hpp"

namespace platform {

void on_normal_exit(void (*handler)()) {
    (void)std::atexit(handler);
#if defined(_MSC_VER)
    (void)std::at_quick_exit(handler);
#endif
}

}  // namespace platform
