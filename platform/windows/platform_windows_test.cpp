// Windows specifics of the platform layer: 32-bit exit statuses,
// case-insensitive environment names, program paths with spaces, error
// codes.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/system.hpp"
#include "build_paths.hpp"

#ifndef PLATFORM_ECHO_CHILD
#error "PLATFORM_ECHO_CHILD must name the helper program"
#endif

namespace {

using platform::StdioMode;

// Runs the helper with output piped. Input is null, so any read ends at once, and error output is
// discarded.
platform::LaunchOptions echo(std::vector<std::string> args) {
    platform::LaunchOptions launch;
    launch.program = PLATFORM_ECHO_CHILD;
    launch.args = std::move(args);
    launch.stdin_mode = StdioMode::Null;
    launch.stdout_mode = StdioMode::Pipe;
    launch.stderr_mode = StdioMode::Null;
    return launch;
}

// Reads all output before waiting, so a child blocked on a full pipe cannot stall the wait. On
// spawn failure the test is marked failed, and a default status with empty text is returned.
std::pair<platform::ExitStatus, std::string> run(const platform::LaunchOptions& launch) {
    auto child = platform::spawn(launch);
    EXPECT_TRUE(child) << child.error().diagnostic();
    if (!child) return {};
    auto out = child.value().stdout_pipe().read_to_end();
    auto status = child.value().wait();
    EXPECT_TRUE(out && status);
    return {status ? status.value() : platform::ExitStatus{}, out ? out.value() : std::string()};
}

TEST(WindowsSpawn, FullThirtyTwoBitExitStatus) {
    // Codes with the top bit set, and the all-ones code, check that the full 32-bit status reaches
    // ExitStatus unchanged.
    for (std::uint32_t code : {0xC0000005u, 0x80000000u, 0xFFFFFFFFu, 50u}) {
        EXPECT_EQ(run(echo({"exit", std::to_string(code)})).first.code, code);
    }
}

TEST(WindowsSpawn, EnvironmentNamesAreCaseInsensitive) {
    platform::set_env("Platform_Case_Var", "parent");
    // The parent sets a mixed-case name, and launch.env sets the same name in upper case. The
    // child is asked for it under two spellings.
    platform::LaunchOptions launch = echo({"env", "PLATFORM_CASE_VAR", "platform_case_var"});
    launch.env = {{"PLATFORM_CASE_VAR", "child"}};
    // Both spellings print the same value, so the child saw a single variable.
    EXPECT_EQ(run(launch).second, "env PLATFORM_CASE_VAR=6368696c64\nenv platform_case_var=6368696c64\n");
    platform::unset_env("Platform_Case_Var");
}

TEST(WindowsSpawn, ProgramPathWithSpacesAndNonAsciiCharacters) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    // A directory name with spaces and a non-ASCII character, and an executable name with a space,
    // make spawn handle such a path.
    const std::string sub = platform::join_path(dir.value().path(), "dir with spaces \xC3\xBC");
    ASSERT_TRUE(platform::create_dir_all(sub));
    const std::string copy = platform::join_path(sub, "echo child.exe");
    auto bytes = platform::read_file(PLATFORM_ECHO_CHILD);
    ASSERT_TRUE(bytes) << bytes.error().diagnostic();
    ASSERT_TRUE(platform::write_file(copy, bytes.value()));
    platform::LaunchOptions launch = echo({"exit", "12"});
    launch.program = copy;
    EXPECT_EQ(run(launch).first.code, 12u);
}

TEST(WindowsSpawn, QuoteInProgramNameIsRejected) {
    platform::LaunchOptions launch = echo({});
    // The program name contains a double quote, and spawn must refuse it with InvalidInput.
    launch.program = "C:\\a\"b.exe";
    auto child = platform::spawn(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, platform::ErrorKind::InvalidInput);
}

// Runs `body` with this process's standard-input handle set to `handle`,
// and puts the real one back afterwards.
template <typename Body>
void with_stdin(HANDLE handle, Body body) {
    // An ASSERT failure inside body returns only from the lambda, so the saved handle is still put
    // back. A failed SetStdHandle returns before body runs.
    HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
    ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, handle));
    body();
    ::SetStdHandle(STD_INPUT_HANDLE, saved);
}

TEST(WindowsStdin, AnUnreadableOrClosedHandleIsTheEndOfInput) {
    // A directory handle cannot be read at all; once closed, the handle
    // value is invalid. Both are what a program gets whose input was closed.
    const std::wstring dir = platform::to_native_path(platform::temp_dir()).native();
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all.
    HANDLE directory = ::CreateFileW(dir.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    with_stdin(directory, [] {
        auto read = platform::read_stdin_up_to(100);
        ASSERT_TRUE(read) << read.error().diagnostic();
        EXPECT_EQ(read.value(), "");
    });
    ::CloseHandle(directory);
    // The same value again, now a closed and so invalid handle.
    with_stdin(directory, [] {
        auto read = platform::read_stdin_to_end();
        ASSERT_TRUE(read) << read.error().diagnostic();
        EXPECT_EQ(read.value(), "");
    });
}

TEST(WindowsStdin, ReadingStopsAtTheLimit) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Ten bytes are written and the write end closed, so the reader meets end of input after them.
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(write_end, "0123456789", 10, &written, nullptr));
    ::CloseHandle(write_end);
    with_stdin(read_end, [] {
        // The limit takes the first four bytes and leaves the other six for read_stdin_to_end to
        // read.
        auto read = platform::read_stdin_up_to(4);
        ASSERT_TRUE(read) << read.error().diagnostic();
        EXPECT_EQ(read.value(), "0123");
        EXPECT_EQ(platform::read_stdin_to_end().value(), "456789");
    });
    ::CloseHandle(read_end);
}

TEST(WindowsEnv, NativeValueKeepsAnUnpairedSurrogate) {
    std::wstring value = L"C:\\t\\pelk-";
    // 0xD800 is a lone high surrogate, so the value is not valid UTF-16.
    value += static_cast<wchar_t>(0xD800);
    value += L".exe";
    platform::set_env_native("PLATFORM_BAD_UTF16_NATIVE", std::filesystem::path(value));
    // get_env treats the value as unset, while get_env_native must return it unchanged.
    EXPECT_FALSE(platform::get_env("PLATFORM_BAD_UTF16_NATIVE"));
    const std::optional<std::filesystem::path> got = platform::get_env_native("PLATFORM_BAD_UTF16_NATIVE");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->native() == value);
    // The text form puts the UTF-8 replacement character in place of the surrogate.
    EXPECT_EQ(platform::native_path_text(*got), "C:\\t\\pelk-\xEF\xBF\xBD.exe");
    platform::unset_env("PLATFORM_BAD_UTF16_NATIVE");
}

TEST(WindowsFiles, IsSymlinkSeesJunctionsAndOtherReparsePoints) {
    // Every reparse point counts; a plain directory does not.
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    EXPECT_FALSE(platform::is_symlink(dir.value().path()));
    const std::string link = platform::join_path(dir.value().path(), "link");
    std::error_code ec;
    // Making links may need privileges, so failure skips the test rather than failing it.
    std::filesystem::create_directory_symlink(platform::to_native_path(platform::temp_dir()),
                                              platform::to_native_path(link), ec);
    if (ec) GTEST_SKIP() << "cannot create links here: " << ec.message();
    const std::wstring wide = platform::to_native_path(link).native();
    // Confirms the link really is a reparse point before asking is_symlink.
    ASSERT_NE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_TRUE(platform::is_symlink(link));
}

TEST(WindowsErrors, CodeKindsAndSystemText) {
    const std::pair<DWORD, platform::ErrorKind> table[] = {
        {ERROR_FILE_NOT_FOUND, platform::ErrorKind::NotFound},
        {ERROR_PATH_NOT_FOUND, platform::ErrorKind::NotFound},
        {ERROR_ACCESS_DENIED, platform::ErrorKind::PermissionDenied},
        {ERROR_ALREADY_EXISTS, platform::ErrorKind::AlreadyExists},
        {ERROR_FILE_EXISTS, platform::ErrorKind::AlreadyExists},
        {ERROR_BROKEN_PIPE, platform::ErrorKind::BrokenPipe},
        {ERROR_NO_DATA, platform::ErrorKind::BrokenPipe},
        {ERROR_INVALID_PARAMETER, platform::ErrorKind::InvalidInput},
        {ERROR_DISK_FULL, platform::ErrorKind::StorageFull},
        {ERROR_HANDLE_EOF, platform::ErrorKind::UnexpectedEof},
        {ERROR_NOT_SUPPORTED, platform::ErrorKind::Unsupported},
        {10048, platform::ErrorKind::AddrInUse},
        {ERROR_GEN_FAILURE, platform::ErrorKind::Other},
    };
    // For each code: the expected kind, the code kept in os_code, and a non-empty message with no
    // CR or LF. ERROR_GEN_FAILURE is not in kind_of's list, so it must be Other.
    for (const auto& [code, kind] : table) {
        const platform::Error e = platform::Error::from_os(code);
        EXPECT_EQ(e.kind, kind) << code;
        EXPECT_EQ(e.os_code, static_cast<std::int64_t>(code));
        EXPECT_FALSE(e.message.empty()) << code;
        EXPECT_EQ(e.message.find_first_of("\r\n"), std::string::npos) << e.message;
    }
}

TEST(WindowsProcess, ExecutableAndArguments) {
    auto exe = platform::current_exe_path();
    ASSERT_TRUE(exe);
    // The last four characters of the path must be the .exe suffix.
    EXPECT_EQ(exe.value().substr(exe.value().size() - 4), ".exe");
    EXPECT_NE(exe.value().find("platform_windows_test"), std::string::npos);
    auto args = platform::process_arguments();
    ASSERT_TRUE(args);
    ASSERT_FALSE(args.value().empty());
    EXPECT_EQ(platform::exe_suffix(), ".exe");
    EXPECT_EQ(platform::path_separator(), '\\');
}

TEST(WindowsProcess, ThreadsAndBacktrace) {
    std::uint64_t other = 0;
    std::thread t([&] {
        other = platform::current_thread_id();
        // A non-ASCII name; the call must return normally even where naming is unsupported.
        platform::set_os_thread_name("worker \xC3\xBC");  // may be unsupported; must not fail
    });
    t.join();
    EXPECT_NE(other, platform::current_thread_id());
    ASSERT_TRUE(platform::available_parallelism());
    EXPECT_GE(*platform::available_parallelism(), 1u);
    const std::string trace = platform::capture_backtrace(true);
    // Each frame is expected as module name plus hexadecimal offset, so this executable's name
    // must appear.
    EXPECT_NE(trace.find("platform_windows_test.exe+0x"), std::string::npos) << trace;
}

}  // namespace
