/*
 * Tests for finding the tool, building its command and running it. The LocateTool cases check the
 * lookup through TOOL_BIN_EXE_ variables, the fallback beside this executable, and the failure
 * messages. The ToolCommand cases check how a runner wrapper is split into words and how
 * environment settings merge. FakeToolTest cases start a fake tool, steer it through FAKE_PELK_
 * variables it inherits, and read back the record file it writes to see exactly which arguments,
 * input and environment arrived.
 */
#include "tests/tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fake_pelk/record.hpp"
#include "tests/test_support.hpp"
#include "build_paths.hpp"

namespace {

using intake_testing::EnvGuard;
using intake_testing::failure_of;

// Path of the fake tool, taken from build_paths.hpp; it serves as the TOOL_BIN_EXE_pelk value, as
// a direct program and as the first word of a wrapper.
const std::string kFake = FAKE_PELK_PATH;

// Throws rather than asserting because it also runs as a member initializer, where no assertion
// macro can stop the case.
platform::TempDir make_temp() {
    platform::Result<platform::TempDir> made = platform::TempDir::create();
    if (!made) throw std::runtime_error(made.error().diagnostic());
    return std::move(made.value());
}

// Runs of the fake tool, with its behaviour set through the environment it
// inherits from this process, and its record read back.
class FakeToolTest : public ::testing::Test {
protected:
    // Clears every FAKE_PELK_ variable first, so settings from the surrounding environment cannot
    // steer the fake. temp_ was built by its initializer before SetUp runs, so its path is already
    // valid here.
    void SetUp() override {
        env_.unset_prefixed("FAKE_PELK_");
        record_path_ = platform::join_path(temp_.path(), "record");
        env_.set("FAKE_PELK_RECORD", record_path_);
    }

    // On a missing or malformed record this logs a non-fatal failure and returns an empty Record,
    // so the case's later comparisons still run and fail visibly.
    fake_pelk::Record record() const {
        platform::Result<std::string> text = platform::read_file(record_path_);
        EXPECT_TRUE(text) << "the fake wrote no record";
        if (!text) return {};
        std::optional<fake_pelk::Record> parsed = fake_pelk::parse_record(text.value());
        EXPECT_TRUE(parsed) << "malformed record";
        return parsed.value_or(fake_pelk::Record{});
    }

    // The diagnostic is built only when the run failed; an empty ToolOutput is returned then, so
    // the caller's expectations still run.
    intake::ToolOutput run_ok(const intake::ToolCommand& command) {
        platform::Result<intake::ToolOutput> ran = intake::run_collect(command);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().diagnostic());
        return ran ? std::move(ran.value()) : intake::ToolOutput{};
    }

    EnvGuard env_;
    platform::TempDir temp_ = make_temp();
    std::string record_path_;
};

// --- locating the tool ------------------------------------------------------

TEST(LocateTool, VariableValueIsTakenWithoutAnyCheck) {
    EnvGuard env;
    // Nothing exists at this path, yet it comes back unchanged: a set variable is never checked by
    // locate_tool.
    env.set("TOOL_BIN_EXE_pelk", "/no/such/dir/pelk-that-is-missing");
    EXPECT_EQ(intake::locate_tool("pelk"), "/no/such/dir/pelk-that-is-missing");
}

// A path that is not valid Unicode: a stray byte where OS strings are bytes,
// an unpaired surrogate where they are UTF-16.
std::filesystem::path non_unicode_path(std::string_view directory, std::string_view stem) {
    using Native = std::filesystem::path::string_type;
    using Unit = Native::value_type;
    Native value = platform::to_native_path(platform::join_path(directory, stem)).native();
    // sizeof(Unit) chooses the form: 0xFF for one-byte units, the lone high surrogate 0xD800 for
    // two-byte ones. It sits before the exe suffix, so the name still ends as an executable name
    // would.
    value += static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800);
    value += platform::to_native_path(platform::exe_suffix()).native();
    return std::filesystem::path(value);
}

TEST(LocateTool, VariableValueThatIsNotUnicodeIsStillThePath) {
    // This program is called tool_test, so the fallback would find it: the
    // set variable must win all the same, exactly as the OS holds it.
    EnvGuard env;
    // The no-such-tool- prefix in the temp directory names nothing that exists, so only the
    // variable can yield this path.
    const std::filesystem::path value = non_unicode_path(platform::temp_dir(), "no-such-tool-");
    env.set_native("TOOL_BIN_EXE_tool_test", value);
    const std::filesystem::path located = intake::locate_tool("tool_test");
    // Compares native strings, because turning the path into text would replace an unpaired
    // surrogate with U+FFFD and hide a mismatch.
    EXPECT_TRUE(located.native() == value.native()) << platform::native_path_text(located);

    // tool_command then finds no regular file there; its error path holds the text form of the
    // same value.
    env.set_native("TOOL_BIN_EXE_pelk", value);
    platform::Result<intake::ToolCommand> made = intake::tool_command("pelk");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, platform::ErrorKind::NotFound);
    EXPECT_EQ(made.error().path, platform::native_path_text(value));
}

TEST(LocateTool, VariableNameKeepsTheToolNamesCase) {
    EnvGuard env;
    env.unset_prefixed("TOOL_BIN_EXE_");
    env.set("TOOL_BIN_EXE_Pelk", kFake);
    // If the lower-case name still sees the value, variable names ignore case on this platform and
    // the message below could not be tested.
    if (platform::get_env("TOOL_BIN_EXE_pelk")) {
        GTEST_SKIP() << "environment variable names are case-insensitive here";
    }
    std::optional<std::string> failure = failure_of([] { (void)intake::locate_tool("pelk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "`TOOL_BIN_EXE_pelk` is unset\nhelp: available binary names are \"Pelk\"");
}

TEST(LocateTool, FallsBackToTheToolBesideTheRunningExecutable) {
    // This test program is called tool_test: looking up "tool_test" must find
    // the program itself.
    EnvGuard env;
    // With the variable unset only the fallback is left, and it must land on this very program,
    // which is_regular_file confirms.
    env.unset("TOOL_BIN_EXE_tool_test");
    platform::Result<std::string> exe = platform::current_exe_path();
    ASSERT_TRUE(exe);
    const std::string found = platform::native_path_text(intake::locate_tool("tool_test"));
    EXPECT_EQ(found, intake::fallback_tool_path(exe.value(), "tool_test"));
    EXPECT_TRUE(platform::is_regular_file(found)) << found;
}

TEST(LocateTool, FallbackDirectory) {
    const std::string suffix(platform::exe_suffix());
    struct Case {
        std::string exe;
        std::string dir;
    };
    // Only a last directory named exactly "deps" is stepped over, and only one level: deps/deps
    // keeps the inner one, xdeps and deps.d are kept, and /deps goes up to the root.
    std::vector<Case> cases = {
        {"/build/bin/brevoll", "/build/bin"},
        {"/build/deps/brevoll", "/build"},
        {"/build/deps/deps/brevoll", "/build/deps"},
        {"/build/xdeps/brevoll", "/build/xdeps"},
        {"/build/deps.d/brevoll", "/build/deps.d"},
        {"/deps/brevoll", "/"},
    };
    // Backslash and mixed-separator paths are only meaningful where the separator is a backslash.
    if (platform::path_separator() == '\\') {
        cases.push_back({"C:\\build\\deps\\brevoll.exe", "C:\\build"});
        cases.push_back({"C:\\build\\target\\brevoll.exe", "C:\\build\\target"});
        cases.push_back({"C:/build/deps/brevoll.exe", "C:/build"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(intake::fallback_tool_path(c.exe, "pelk"), platform::join_path(c.dir, "pelk" + suffix)) << c.exe;
    }
}

TEST(LocateTool, UnsetWithoutAnyToolVariables) {
    EnvGuard env;
    // With no TOOL_BIN_EXE_ variables at all, the help line suggests an integration test instead
    // of listing names.
    env.unset_prefixed("TOOL_BIN_EXE_");
    std::optional<std::string> failure = failure_of([] { (void)intake::locate_tool("pelk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure,
              "`TOOL_BIN_EXE_pelk` is unset\n"
              "help: if this is running within a unit test, move it to an integration test to gain access to "
              "`TOOL_BIN_EXE_pelk`");
}

TEST(LocateTool, UnsetListsTheOtherToolVariablesInEnvironmentOrder) {
    EnvGuard env;
    env.unset_prefixed("TOOL_BIN_EXE_");
    env.set("TOOL_BIN_EXE_zeta", "/z");
    env.set("TOOL_BIN_EXE_alpha", "/a");
    // Has the prefix only in the middle, so it must not be listed.
    env.set("NOT_TOOL_BIN_EXE_beta", "/b");
    std::vector<std::string> in_order;
    // Environment order is not known in advance, so the expected list is read from env_list in the
    // same order the message uses.
    for (const auto& [name, value] : platform::env_list()) {
        if (name == "TOOL_BIN_EXE_zeta") in_order.push_back("zeta");
        if (name == "TOOL_BIN_EXE_alpha") in_order.push_back("alpha");
    }
    ASSERT_EQ(in_order.size(), 2u);
    std::optional<std::string> failure = failure_of([] { (void)intake::locate_tool("pelk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "`TOOL_BIN_EXE_pelk` is unset\nhelp: available binary names are \"" + in_order[0] +
                            "\", \"" + in_order[1] + "\"");
}

TEST(LocateTool, UnsetMessageForms) {
    // Names are quoted and joined by a comma and a space.
    EXPECT_EQ(intake::unset_message("pelk", {"a"}), "`TOOL_BIN_EXE_pelk` is unset\nhelp: available binary names are \"a\"");
    EXPECT_EQ(intake::unset_message("x", {"a", "b", "c"}),
              "`TOOL_BIN_EXE_x` is unset\nhelp: available binary names are \"a\", \"b\", \"c\"");
}

// --- building the command ---------------------------------------------------

TEST(ToolCommand, MissingPathOrDirectoryIsNotFoundNamingThePath) {
    EnvGuard env;
    platform::TempDir temp = make_temp();
    const std::string missing = platform::join_path(temp.path(), "pelk-missing");
    // Both a missing file and a directory fail as NotFound, and the diagnostic text must name the
    // path.
    for (const std::string& path : {missing, temp.path()}) {
        env.set("TOOL_BIN_EXE_pelk", path);
        platform::Result<intake::ToolCommand> made = intake::tool_command("pelk");
        ASSERT_FALSE(made) << path;
        EXPECT_EQ(made.error().kind, platform::ErrorKind::NotFound);
        EXPECT_EQ(made.error().path, path);
        EXPECT_NE(made.error().diagnostic().find(path), std::string::npos) << made.error().diagnostic();
    }
}

TEST(ToolCommand, RunnerVariableName) {
    // The triple is upper-cased and each '-' becomes '_'.
    EXPECT_EQ(intake::runner_variable_name("x86_64-pc-windows-msvc"), "TARGET_X86_64_PC_WINDOWS_MSVC_RUNNER");
    EXPECT_EQ(intake::runner_variable_name("aarch64-unknown-linux-gnu"), "TARGET_AARCH64_UNKNOWN_LINUX_GNU_RUNNER");
}

TEST(ToolCommand, WrapperWordsComeFirstThenTheToolPath) {
    struct Case {
        std::optional<std::string> wrapper;
        std::string program;
        std::vector<std::string> arguments;
    };
    // The wrapper is split at each single space: two spaces yield an empty word, a trailing space
    // an empty last word, a leading space an empty program. The tool path always follows the
    // wrapper's words.
    const std::vector<Case> cases = {
        {std::nullopt, "/t/pelk", {}},
        {"wine", "wine", {"/t/pelk"}},
        {"qemu -L /sys", "qemu", {"-L", "/sys", "/t/pelk"}},
        {"run  x", "run", {"", "x", "/t/pelk"}},
        {"run ", "run", {"", "/t/pelk"}},
        {" run", "", {"run", "/t/pelk"}},
    };
    for (const Case& c : cases) {
        intake::ToolCommand command = intake::command_for("/t/pelk", c.wrapper);
        EXPECT_EQ(command.program, c.program) << c.wrapper.value_or("<none>");
        EXPECT_EQ(command.arguments, c.arguments) << c.wrapper.value_or("<none>");
        EXPECT_TRUE(command.environment.empty());
        EXPECT_FALSE(command.stdin_bytes.has_value());
    }
}

TEST(ToolCommand, LaterEnvironmentSettingReplacesEarlier) {
    intake::ToolCommand command;
    intake::set_env(command, "A", "1");
    intake::set_env(command, "B", "2");
    // Resetting A replaces its value in place, so A keeps its first position: {A,3}, {B,2}.
    intake::set_env(command, "A", "3");
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(command.environment, (std::vector<Pair>{{"A", "3"}, {"B", "2"}}));
}

TEST_F(FakeToolTest, WrapperFromTheEnvironmentStartsFirstWordWithTheRestAndTheTool) {
    // The wrapper is the fake itself, so it records the wrapper's further words, then the tool
    // path it was handed, then the case's arguments.
    const std::string variable = intake::runner_variable_name(platform::target_triple());
    env_.set("TOOL_BIN_EXE_pelk", kFake);
    for (const auto& [wrapper, expected_front] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kFake + " --wrapped", {"--wrapped"}},
             {kFake + "  two", {"", "two"}},
         }) {
        env_.set(variable, wrapper);
        platform::Result<intake::ToolCommand> made = intake::tool_command("pelk");
        ASSERT_TRUE(made);
        intake::add_arguments(made.value(), {"new-alarm", "test-id"});
        intake::ToolOutput output = run_ok(made.value());
        EXPECT_EQ(output.status.code, 0u);
        std::vector<std::string> expected = expected_front;
        expected.insert(expected.end(), {kFake, "new-alarm", "test-id"});
        EXPECT_EQ(record().args, expected) << wrapper;
    }
    // Unset, or empty: no wrapper.
    for (bool empty : {false, true}) {
        if (empty) {
            env_.set(variable, "");
        } else {
            env_.unset(variable);
        }
        platform::Result<intake::ToolCommand> made = intake::tool_command("pelk");
        ASSERT_TRUE(made);
        EXPECT_EQ(made.value().program, kFake);
        EXPECT_TRUE(made.value().arguments.empty());
    }
}

// --- running ---------------------------------------------------------------

TEST_F(FakeToolTest, ToolAtAPathThatIsNotUnicodeRunsFromTheVariable) {
    // A copy of the fake under a name that is not valid Unicode; file systems that reject such
    // names skip the case.
    const std::filesystem::path copy = non_unicode_path(temp_.path(), "fake-pelk-");
    std::error_code ec;
    std::filesystem::copy_file(platform::to_native_path(kFake), copy, ec);
    if (ec) GTEST_SKIP() << "this file system cannot hold such a name: " << ec.message();
    env_.set_native("TOOL_BIN_EXE_pelk", copy);
    // Without a wrapper the copy is the program itself, so its path never has to become a text
    // argument.
    env_.unset(intake::runner_variable_name(platform::target_triple()));
    env_.set("FAKE_PELK_EXIT", "5");
    platform::Result<intake::ToolCommand> made = intake::tool_command("pelk");
    ASSERT_TRUE(made) << made.error().diagnostic();
    EXPECT_TRUE(made.value().program.native() == copy.native());
    // The copy ran (its own path is not text, so it records no arguments).
    EXPECT_EQ(run_ok(made.value()).status.code, 5u);
    EXPECT_TRUE(platform::is_regular_file(record_path_));
}

TEST_F(FakeToolTest, CollectsExitCodeAndBothStreamsByteForByte) {
    // The fake turns the \xNN escapes into raw bytes; the output holds sequences that are not
    // valid UTF-8 and must come back unchanged.
    env_.set("FAKE_PELK_EXIT", "3");
    env_.set("FAKE_PELK_STDOUT", "out \\xff\\xfe bytes");
    env_.set("FAKE_PELK_STDERR", "err \\xc3\\x28 NEW-ALARM-SCHEDULED \\xe2\\x82");
    intake::ToolOutput output = run_ok(intake::command_for(kFake, std::nullopt));
    EXPECT_EQ(output.status.code, 3u);
    EXPECT_FALSE(output.status.success());
    EXPECT_EQ(output.stdout_bytes, "out \xff\xfe bytes");
    EXPECT_EQ(output.stderr_bytes, "err \xc3\x28 NEW-ALARM-SCHEDULED \xe2\x82");
}

TEST_F(FakeToolTest, ArgumentsArriveVerbatimOneEach) {
    intake::ToolCommand command = intake::command_for(kFake, std::nullopt);
    // Spaces, an empty string, a quote, a trailing backslash and doubled backslashes are all hard
    // to quote on a Windows command line; each must arrive as exactly one argument. Splitting the
    // list between add_argument and add_arguments checks that both append in order.
    const std::vector<std::string> args = {"new-alarm", "C:/Program Files/Git/gsd-plan-phase 19", "", "a\"b",
                                           "tail\\", "two  spaces", "\\\\server\\share"};
    intake::add_argument(command, args[0]);
    intake::add_arguments(command, {args.begin() + 1, args.end()});
    run_ok(command);
    EXPECT_EQ(record().args, args);
}

TEST_F(FakeToolTest, StandardInputBytesArriveExactly) {
    env_.set("FAKE_PELK_READ_STDIN", "1");
    intake::ToolCommand command = intake::command_for(kFake, std::nullopt);
    // The explicit length 23 keeps the embedded NUL and the byte after it: 19 text bytes, CR LF,
    // 0x00 and 0xFF.
    const std::string bytes("stdin reminder body\r\n\x00\xff", 23);
    intake::set_stdin(command, bytes);
    run_ok(command);
    EXPECT_EQ(record().stdin_bytes, bytes);
}

TEST_F(FakeToolTest, WithoutStandardInputBytesTheChildSeesEndOfInputAtOnce) {
    env_.set("FAKE_PELK_READ_STDIN", "1");
    run_ok(intake::command_for(kFake, std::nullopt));
    // The record holds an empty string, not no value: the fake read its input and met its end
    // straight away.
    EXPECT_EQ(record().stdin_bytes, std::optional<std::string>(""));
}

TEST_F(FakeToolTest, ChildThatNeverReadsStandardInputStillCompletes) {
    env_.set("FAKE_PELK_EXIT", "7");
    env_.set("FAKE_PELK_STDERR", "done");
    intake::ToolCommand command = intake::command_for(kFake, std::nullopt);
    // Far more than any pipe buffer, so the writer is still writing when the
    // child exits.
    intake::set_stdin(command, std::string(16u << 20, 'i'));
    intake::ToolOutput output = run_ok(command);
    EXPECT_EQ(output.status.code, 7u);
    EXPECT_EQ(output.stderr_bytes, "done");
}

TEST_F(FakeToolTest, BothStreamsLargerThanAPipeBufferAreCollectedWithoutDeadlock) {
    // 4 MiB on each output while the child also reads 1 MiB of input: if either output went
    // unread, or input were written on the reading thread, a full pipe would stall both processes.
    env_.set("FAKE_PELK_FLOOD_MIB", "4");
    env_.set("FAKE_PELK_READ_STDIN", "1");
    intake::ToolCommand command = intake::command_for(kFake, std::nullopt);
    intake::set_stdin(command, std::string(1u << 20, 'i'));
    intake::ToolOutput output = run_ok(command);
    EXPECT_EQ(output.status.code, 0u);
    // 4u << 20 is 4194304 bytes on each stream.
    ASSERT_EQ(output.stdout_bytes.size(), 4u << 20);
    ASSERT_EQ(output.stderr_bytes.size(), 4u << 20);
    EXPECT_EQ(output.stdout_bytes.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(output.stderr_bytes.find_first_not_of('e'), std::string::npos);
    EXPECT_EQ(record().stdin_bytes->size(), 1u << 20);
}

TEST_F(FakeToolTest, EnvironmentAdditionsOverrideInheritedValues) {
    // These inherited values sit in this process's environment; the command's own settings must
    // override them, and the second HOME must replace the first.
    env_.set("HOME", "/inherited/home");
    env_.set("USERPROFILE", "/inherited/profile");
    intake::ToolCommand command = intake::command_for(kFake, std::nullopt);
    intake::set_env(command, "HOME", "/first");
    intake::set_env(command, "HOME", "/second");
    intake::set_env(command, "USERPROFILE", "/profile");
    run_ok(command);
    fake_pelk::Record r = record();
    EXPECT_EQ(r.home, std::optional<std::string>("/second"));
    EXPECT_EQ(r.userprofile, std::optional<std::string>("/profile"));
}

TEST_F(FakeToolTest, ProgramThatCannotStartIsAnError) {
    // A plain text file is not an executable; both it and a path that does not exist must yield an
    // error instead of a ToolOutput.
    const std::string not_a_program = platform::join_path(temp_.path(), "not-a-program");
    ASSERT_TRUE(platform::write_file(not_a_program, "just text\n"));
    for (const std::string& program : {platform::join_path(temp_.path(), "missing"), not_a_program}) {
        platform::Result<intake::ToolOutput> ran = intake::run_collect(intake::command_for(program, std::nullopt));
        EXPECT_FALSE(ran) << program;
    }
}

}  // namespace
