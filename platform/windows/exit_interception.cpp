// Interception of exit (Windows). The mingw-w64 build links statically and
// wraps every reference to exit (--wrap=exit in the platform library's link
// interface), so each call reaches __wrap_exit first. MSVC has no such seam:
// there on_exit_request relies on its on_normal_exit registration.
#include "platform/common/internal.hpp"

namespace platform::detail {

void exit_interception_link_anchor() {}

}  // namespace platform::detail

#if defined(__MINGW32__)
extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
    platform::detail::run_exit_request_handlers();
    __real_exit(status);
}
#endif
