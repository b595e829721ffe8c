// A suite of tests that do what tests do with processes: fork a child that
// exits or is ended by a signal, start a shell that relies on SIGPIPE, leave
// a background process holding the test's output, register exit work while
// the run is going on and then exit. process_e2e_test.cpp runs it.
//
//   background_holds_output  starts a copy of this program (PROCESS_LINGER=15)
//                            with every stream inherited and does not wait
//                            for it; prints "started background"
//   exit_with_late_exit_work makes a function-local static whose destructor
//                            writes "process: late exit work ran\n" to
//                            standard error and ends the process with
//                            status 42, then calls std::exit(0)
//   forked_child_exits       holds a temporary directory, forks children that
//                            call std::exit(7) and raise SIGTERM, and checks
//                            their statuses and that its directory is still
//                            there (passes where processes cannot be forked)
//   shell_gets_sigpipe       a shell started with std::system can be ended by
//                            SIGPIPE (only meaningful with a POSIX shell)
//
// Environment:
//   PROCESS_ISOLATED  set: every test runs in a child process of its own
//   PROCESS_LINGER    the program only sleeps that many seconds and exits 0
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "platform/testing/platform_testing.hpp"
#include "runner/check.hpp"
#include "runner/entry.hpp"
#include "runner/test.hpp"

TEST(background_holds_output) {
    platform::Result<std::string> self = platform::current_exe_path();
    CHECK(self.is_ok());
    platform::LaunchOptions launch;
    launch.program = self.value();
    launch.env.emplace_back("PROCESS_LINGER", "15");
    launch.stdin_mode = platform::StdioMode::Null;
    platform::Result<platform::Child> child = platform::spawn(launch);
    CHECK(child.is_ok());
    runner::print_out("started background\n");
}

struct LateExitWork {
    ~LateExitWork() {
        (void)platform::write_stderr("process: late exit work ran\n");
        (void)platform::flush_stderr();
        std::_Exit(42);
    }
};

TEST(exit_with_late_exit_work) {
    static LateExitWork made_during_the_run;
    (void)made_during_the_run;
    std::exit(0);
}

TEST(forked_child_exits) {
    platform::Result<platform::TempDir> dir = platform::TempDir::create();
    CHECK(dir.is_ok());
    platform::Result<platform::ExitStatus> exited = platform::run_in_forked_child([] { std::exit(7); });
    if (!exited.is_ok() && exited.error().kind == platform::ErrorKind::Unsupported) return;
    CHECK(exited.is_ok());
    CHECK_EQ(exited.value().code, 7u);
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer delivers a signal late, at its next intercepted call,
    // so a forked copy that raises one may return and exit first.)
    platform::Result<platform::ExitStatus> signalled =
        platform::run_in_forked_child([] { (void)std::raise(SIGTERM); });
    CHECK(signalled.is_ok());
    CHECK_EQ(signalled.value().signal, SIGTERM);
#endif
    CHECK(platform::is_directory(dir.value().path()));
}

TEST(shell_gets_sigpipe) {
    // The inner shell signals itself: it ends by SIGPIPE (status 141 for the
    // outer shell) unless it inherited SIGPIPE ignored.
    CHECK_EQ(std::system("sh -c 'kill -PIPE $$; exit 3'; test $? -eq 141"), 0);
}

int main() {
    if (std::optional<std::string> linger = platform::get_env("PROCESS_LINGER")) {
        std::this_thread::sleep_for(std::chrono::seconds(std::strtoul(linger->c_str(), nullptr, 10)));
        return 0;
    }
    const bool isolated = platform::env_is_set("PROCESS_ISOLATED");
    return runner::run_registered_suite(runner::Settings{.isolate = isolated});
}
