// Removing the live temporary directories on the way out (Windows): at a
// normal exit, and on a console control event (Ctrl+C, Ctrl+Break, the
// console window closing, log-off, shut-down) before the default handling
// ends the process. TerminateProcess cannot be intercepted.
#include <windows.h>

#include <mutex>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"
#include "platform/process_end.hpp"

namespace platform::detail {

namespace {

void remove_at_exit() { remove_live_temp_dirs(); }

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD /*event*/) {
    remove_live_temp_dirs();
    return FALSE;  // the next handler (in the end: the default one) ends the process
}

}  // namespace

void remove_tree_for_cleanup(const char* path) { (void)remove_tree(path); }

void install_temp_dir_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        on_normal_exit(&remove_at_exit);
        (void)::SetConsoleCtrlHandler(&on_console_event, TRUE);
    });
}

}  // namespace platform::detail
