// POSIX specifics of the platform layer: descriptors children inherit,
// signal deaths, SIGPIPE handling, errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

#ifndef PLATFORM_ECHO_CHILD
#error "PLATFORM_ECHO_CHILD must name the helper program"
#endif

namespace {

using platform::StdioMode;

platform::LaunchOptions echo(std::vector<std::string> args) {
    platform::LaunchOptions launch;
    launch.program = PLATFORM_ECHO_CHILD;
    launch.args = std::move(args);
    launch.stdin_mode = StdioMode::Pipe;
    launch.stdout_mode = StdioMode::Pipe;
    launch.stderr_mode = StdioMode::Pipe;
    return launch;
}

std::string handles_seen_by_child() {
    auto child = platform::spawn(echo({"handles"}));
    EXPECT_TRUE(child);
    if (!child) return {};
    auto out = child.value().stdout_pipe().read_to_end();
    EXPECT_TRUE(child.value().wait());
    return out ? out.value() : std::string();
}

TEST(PosixSpawn, OtherChildrensPipesAreNotInherited) {
    // Whatever this test process itself inherited shows up in both counts;
    // the pipes of another running child must not.
    const std::string baseline = handles_seen_by_child();
    ASSERT_EQ(baseline.rfind("handles ", 0), 0u);
    auto other = platform::spawn(echo({"cat"}));
    ASSERT_TRUE(other);
    EXPECT_EQ(handles_seen_by_child(), baseline);
    other.value().stdin_pipe().close();
    EXPECT_TRUE(other.value().wait());
}

TEST(PosixSpawn, SignalDeathGives128PlusSignal) {
    platform::LaunchOptions launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "kill -TERM $$"};
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child) << child.error().diagnostic();
    auto status = child.value().wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value().signal, 15);
    EXPECT_EQ(status.value().code, 128u + 15u);
    EXPECT_FALSE(status.value().success());
}

TEST(PosixSpawn, ChildGetsDefaultSigpipeBackWhileWeIgnoreIt) {
    // This process ignores SIGPIPE (a write to a closed pipe is an error
    // here); a child writing to a pipe nobody reads must still die of it,
    // as programs expect.
    platform::LaunchOptions launch = echo({});
    launch.program = "yes";  // writes forever, default signal handling
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child) << child.error().diagnostic();
    child.value().stdout_pipe().close();
    child.value().stderr_pipe().close();
    auto status = child.value().wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value().signal, 13);  // SIGPIPE
}

TEST(PosixSpawn, BareProgramNameIsSearchedOnPath) {
    platform::LaunchOptions launch;
    launch.program = "sh";
    launch.args = {"-c", "exit 7"};
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child) << child.error().diagnostic();
    EXPECT_EQ(child.value().wait().value().code, 7u);
}

TEST(PosixSpawn, InvalidEnvironmentNameIsRejected) {
    platform::LaunchOptions launch = echo({"exit", "0"});
    launch.env = {{"BAD=NAME", "x"}};
    auto child = platform::spawn(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, platform::ErrorKind::InvalidInput);
}

TEST(PosixEnv, InvalidUtf8ValueCountsAsUnsetButIsPassedOn) {
    platform::set_env("PLATFORM_BAD_UTF8", "\xFF\xFE");
    EXPECT_TRUE(platform::env_is_set("PLATFORM_BAD_UTF8"));
    EXPECT_FALSE(platform::get_env("PLATFORM_BAD_UTF8"));
    platform::unset_env("PLATFORM_BAD_UTF8");
}

TEST(PosixErrors, ErrnoKinds) {
    const std::pair<int, platform::ErrorKind> table[] = {
        {ENOENT, platform::ErrorKind::NotFound},       {EACCES, platform::ErrorKind::PermissionDenied},
        {EPERM, platform::ErrorKind::PermissionDenied}, {EEXIST, platform::ErrorKind::AlreadyExists},
        {EAGAIN, platform::ErrorKind::WouldBlock},     {EADDRINUSE, platform::ErrorKind::AddrInUse},
        {EPIPE, platform::ErrorKind::BrokenPipe},      {EINVAL, platform::ErrorKind::InvalidInput},
        {ENOSPC, platform::ErrorKind::StorageFull},    {EDQUOT, platform::ErrorKind::StorageFull},
        {EINTR, platform::ErrorKind::Interrupted},     {ENOSYS, platform::ErrorKind::Unsupported},
        {EIO, platform::ErrorKind::Other},
    };
    for (const auto& [code, kind] : table) {
        const platform::Error e = platform::Error::from_os(code);
        EXPECT_EQ(e.kind, kind) << code;
        EXPECT_EQ(e.os_code, code);
    }
    EXPECT_EQ(platform::Error::from_os(ENOENT).diagnostic(), "No such file or directory (os error 2, kind NotFound)");
}

TEST(PosixProcess, ArgumentsAndExecutable) {
    auto args = platform::process_arguments();
    ASSERT_TRUE(args);
    ASSERT_FALSE(args.value().empty());
    auto exe = platform::current_exe_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe.value().front(), '/');
    EXPECT_NE(exe.value().find("platform_posix_test"), std::string::npos);
    EXPECT_NE(args.value()[0].find("platform_posix_test"), std::string::npos);
}

TEST(PosixProcess, ThreadIdsAndNames) {
    const std::uint64_t main_id = platform::current_thread_id();
    std::uint64_t other_id = 0;
    std::thread t([&] {
        other_id = platform::current_thread_id();
        // Longer than the kernel keeps; must not fail or crash.
        platform::set_os_thread_name("a very long thread name \xC3\xBC\xC3\xBC\xC3\xBC");
    });
    t.join();
    EXPECT_NE(main_id, 0u);
    EXPECT_NE(other_id, 0u);
    EXPECT_NE(main_id, other_id);
    ASSERT_TRUE(platform::available_parallelism());
    EXPECT_GE(*platform::available_parallelism(), 1u);
}

TEST(PosixProcess, BacktraceShortIsBounded) {
    const std::string full = platform::capture_backtrace(true);
    const std::string brief = platform::capture_backtrace(false);
    EXPECT_FALSE(full.empty());
    EXPECT_FALSE(brief.empty());
    EXPECT_EQ(full.back(), '\n');
    EXPECT_LE(std::count(brief.begin(), brief.end(), '\n'), 14);
}

}  // namespace
