/*
 * Tests the intake cases against a scriptable fake tool and against the real one. For the fake,
 * SetUp points TOOL_BIN_EXE_pelk at it and clears inherited FAKE_PELK_ settings. tool() then
 * scripts the fake's exit code and output streams, and record() parses the record the fake writes
 * about its arguments, standard input, home and message file. run_case deletes the old record,
 * runs a case through failure_of and checks that the case's temporary home is gone. The real-tool
 * tests run the cases, use a home path that is not valid Unicode, and check that the suite program
 * finds the tool beside itself.
 */
#include "tests/cases.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/process.hpp"

#include "tests/fake_pelk/record.hpp"
#include "tests/test_support.hpp"
#include "tests/tool.hpp"
#include "build_paths.hpp"

namespace {

using intake_testing::EnvGuard;
using intake_testing::failure_of;

const std::string kFake = FAKE_PELK_PATH;
// Expected in failure text wherever lossy decoding replaced an invalid byte sequence.
const std::string kReplacement = "\xEF\xBF\xBD";

using CaseBody = void (*)();
// The rejecting case is left out here because its verdicts are the reverse of these two.
constexpr CaseBody kAccepting[] = {&intake::stdin_body_accepted, &intake::message_file_body_accepted};
constexpr CaseBody kAllCases[] = {&intake::stdin_body_accepted, &intake::message_file_body_accepted,
                                  &intake::positional_mangled_body_rejected};

TEST(ExitStatusText, WrapsTheCodeTwice) {
    EXPECT_EQ(intake::exit_status_text(platform::ExitStatus{2, 0}), "ExitStatus(ExitStatus(2))");
    EXPECT_EQ(intake::exit_status_text(platform::ExitStatus{0, 0}), "ExitStatus(ExitStatus(0))");
    // A code too large for a 32-bit signed integer is still printed in full, with no sign.
    EXPECT_EQ(intake::exit_status_text(platform::ExitStatus{3221225477u, 0}), "ExitStatus(ExitStatus(3221225477))");
}

// --- the cases against the scriptable fake --------------------------------

class CasesWithFakeTool : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        ASSERT_TRUE(made);
        scratch_.emplace(std::move(made.value()));
        // Only what each test sets reaches the fake, so a value left in the outer environment
        // cannot change its behaviour.
        env_.unset_prefixed("FAKE_PELK_");
        env_.unset(intake::runner_variable_name(platform::target_triple()));
        env_.set("TOOL_BIN_EXE_pelk", kFake);
        record_path_ = platform::join_path(scratch_->path(), "record");
        // The record sits in the fixture's own scratch directory, apart from the temporary
        // directory each case makes, so it outlives the case.
        env_.set("FAKE_PELK_RECORD", record_path_);
    }

    // The tool's behaviour for the next run.
    void tool(std::string exit_code, std::string stdout_text, std::string stderr_text) {
        // Escapes written as \xNN in these strings reach the case as raw bytes, and the
        // invalid-UTF-8 tests rely on this.
        env_.set("FAKE_PELK_EXIT", exit_code);
        env_.set("FAKE_PELK_STDOUT", stdout_text);
        env_.set("FAKE_PELK_STDERR", stderr_text);
    }

    std::optional<fake_pelk::Record> record() const {
        platform::Result<std::string> text = platform::read_file(record_path_);
        // No record means the fake never ran, as when the tool could not be started.
        if (!text) return std::nullopt;
        return fake_pelk::parse_record(text.value());
    }

    // Runs a case and checks that the home it got is gone afterwards.
    std::optional<std::string> run_case(CaseBody body) {
        (void)platform::remove_tree(record_path_);
        std::optional<std::string> failure = failure_of(body);
        std::optional<fake_pelk::Record> r = record();
        // The check on the home is skipped when nothing was recorded, since the case then never
        // handed a home to the tool.
        if (r && r->home) {
            EXPECT_FALSE(platform::path_exists(*r->home)) << "temporary directory left behind: " << *r->home;
        }
        return failure;
    }

    EnvGuard env_;
    std::optional<platform::TempDir> scratch_;
    std::string record_path_;
};

TEST_F(CasesWithFakeTool, StdinCaseSendsExactlyItsBodyAndPasses) {
    env_.set("FAKE_PELK_READ_STDIN", "1");
    tool("0", "", "NEW-ALARM-SCHEDULED id=test-id");
    EXPECT_EQ(run_case(&intake::stdin_body_accepted), std::nullopt);
    std::optional<fake_pelk::Record> r = record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->args, (std::vector<std::string>{"new-alarm", "test-id", "+1h"}));
    EXPECT_EQ(r->stdin_bytes, std::optional<std::string>("stdin reminder body"));
    ASSERT_TRUE(r->home);
    // HOME and USERPROFILE both name the case's temporary directory, and SPT_HOME names its spt
    // subdirectory.
    EXPECT_EQ(r->userprofile, r->home);
    EXPECT_EQ(r->spt_home, platform::join_path(*r->home, "spt"));
    ASSERT_TRUE(r->settings);
    // Only this fragment of the settings file written into the isolated home is compared; the rest
    // of the file is not checked.
    EXPECT_NE(r->settings->find(" live\"},\"hooks\":{}}"), std::string::npos);
}

TEST_F(CasesWithFakeTool, MessageFileCaseWritesItsFileAndPasses) {
    env_.set("FAKE_PELK_READ_STDIN", "1");
    tool("0", "", "NEW-ALARM-SCHEDULED");
    EXPECT_EQ(run_case(&intake::message_file_body_accepted), std::nullopt);
    std::optional<fake_pelk::Record> r = record();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->home);
    const std::string message_file = platform::join_path(*r->home, "msg.txt");
    EXPECT_EQ(r->args, (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--message-file", message_file}));
    EXPECT_EQ(r->message_file, std::optional<std::string>("reminder from file\n"));
    // Standard input is recorded as empty, not missing: the fake read it and found nothing, so the
    // body came only from the file.
    EXPECT_EQ(r->stdin_bytes, std::optional<std::string>(""));
}

TEST_F(CasesWithFakeTool, MangledCasePassesTheBodyAsOneArgumentAfterDoubleDash) {
    env_.set("FAKE_PELK_READ_STDIN", "1");
    tool("2", "", "NEW-ALARM-INVALID: MSYS-mangled body");
    EXPECT_EQ(run_case(&intake::positional_mangled_body_rejected), std::nullopt);
    std::optional<fake_pelk::Record> r = record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->args, (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--",
                                                 "C:/Program Files/Git/gsd-plan-phase 19"}));
    EXPECT_EQ(r->stdin_bytes, std::optional<std::string>(""));
}

TEST_F(CasesWithFakeTool, AcceptingCasesFailWhenTheMarkerIsOnlyOnStandardOutput) {
    for (CaseBody body : kAccepting) {
        // The marker goes only to standard output while standard error holds other text, so a zero
        // exit alone must not pass.
        tool("0", "NEW-ALARM-SCHEDULED", "scheduled, see stdout");
        EXPECT_EQ(run_case(body), std::optional<std::string>("expected scheduled status; stderr=scheduled, see stdout"));
    }
}

TEST_F(CasesWithFakeTool, AcceptingCasesFailOnNonZeroExitWithTheirOwnMessages) {
    tool("2", "some out", "NEW-ALARM-INVALID: empty body");
    EXPECT_EQ(run_case(&intake::stdin_body_accepted),
              std::optional<std::string>("expected success; status=ExitStatus(ExitStatus(2)) stdout=some out "
                                         "stderr=NEW-ALARM-INVALID: empty body"));
    // The tool behaves the same as in the run above, but this case's message leaves out standard
    // output.
    EXPECT_EQ(run_case(&intake::message_file_body_accepted),
              std::optional<std::string>("expected success; status=ExitStatus(ExitStatus(2)) "
                                         "stderr=NEW-ALARM-INVALID: empty body"));
    // A scheduled marker does not excuse a failing exit code.
    tool("1", "", "NEW-ALARM-SCHEDULED");
    EXPECT_EQ(run_case(&intake::stdin_body_accepted),
              std::optional<std::string>("expected success; status=ExitStatus(ExitStatus(1)) stdout= "
                                         "stderr=NEW-ALARM-SCHEDULED"));
}

TEST_F(CasesWithFakeTool, InvalidUtf8AroundAMarkerDoesNotHideIt) {
    // Invalid bytes both before and after each marker leave it whole after lossy decoding, so both
    // accepting cases pass on exit 0 and the rejecting case passes on exit 1.
    tool("0", "\\xff", "\\xff\\xfeNEW-ALARM-SCHEDULED\\xc3");
    for (CaseBody body : kAccepting) EXPECT_EQ(run_case(body), std::nullopt);
    tool("1", "", "\\xe2\\x82MSYS-mangled\\x80");
    EXPECT_EQ(run_case(&intake::positional_mangled_body_rejected), std::nullopt);
}

TEST_F(CasesWithFakeTool, InvalidUtf8IsShownWithReplacementCharacters) {
    tool("3", "\\xc3\\x28", "bad \\xf0\\x9f\\x98 end");
    // An incomplete sequence becomes one replacement character and the byte after it is kept:
    // "\xc3\x28" shows as the replacement character then "(", and the three bytes before " end"
    // become one replacement character.
    EXPECT_EQ(run_case(&intake::stdin_body_accepted),
              "expected success; status=ExitStatus(ExitStatus(3)) stdout=" + kReplacement + "( stderr=bad " +
                  kReplacement + " end");
}

TEST_F(CasesWithFakeTool, MangledCaseVerdicts) {
    struct Verdict {
        std::string exit_code;
        std::string stderr_text;
        std::optional<std::string> failure;
    };
    // Either marker with a non-zero exit passes. An empty or lower-case standard error fails for
    // lack of a diagnostic, and exit 0 fails first whatever standard error holds.
    const std::vector<Verdict> verdicts = {
        {"1", "NEW-ALARM-INVALID MSYS-mangled", std::nullopt},
        {"1", "NEW-ALARM-INVALID: bad body", std::nullopt},
        {"2", "MSYS-mangled", std::nullopt},
        {"3", "", "expected rejection diagnostic; stderr="},
        {"3", "new-alarm-invalid msys mangled", "expected rejection diagnostic; stderr=new-alarm-invalid msys mangled"},
        {"0", "NEW-ALARM-INVALID MSYS-mangled", "expected non-zero exit; stderr=NEW-ALARM-INVALID MSYS-mangled"},
        {"0", "NEW-ALARM-SCHEDULED", "expected non-zero exit; stderr=NEW-ALARM-SCHEDULED"},
    };
    for (const Verdict& v : verdicts) {
        // Standard output always carries a marker here, so any pass can only come from standard
        // error.
        tool(v.exit_code, "MSYS-mangled on stdout does not count", v.stderr_text);
        EXPECT_EQ(run_case(&intake::positional_mangled_body_rejected), v.failure)
            << "exit " << v.exit_code << ", stderr " << v.stderr_text;
    }
}

TEST_F(CasesWithFakeTool, ToolThatCannotStartGivesTheStartFailureMessage) {
    // The file exists but is not a program, so starting it fails, and every case stops with "spawn
    // pelk: " followed by a non-empty diagnostic.
    const std::string not_a_program = platform::join_path(scratch_->path(), "pelk-text");
    ASSERT_TRUE(platform::write_file(not_a_program, "not a program\n"));
    env_.set("TOOL_BIN_EXE_pelk", not_a_program);
    for (CaseBody body : kAllCases) {
        std::optional<std::string> failure = run_case(body);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->rfind("spawn pelk: ", 0), 0u) << *failure;
        EXPECT_GT(failure->size(), std::string("spawn pelk: ").size());
    }
}

TEST_F(CasesWithFakeTool, MissingToolPathOrDirectoryStopsTheCaseNamingThePath) {
    const std::string missing = platform::join_path(scratch_->path(), "missing-pelk");
    // Both a path that does not exist and a directory stop every case, with a message that quotes
    // the configured path.
    for (const std::string& path : {missing, scratch_->path()}) {
        env_.set("TOOL_BIN_EXE_pelk", path);
        for (CaseBody body : kAllCases) {
            std::optional<std::string> failure = run_case(body);
            ASSERT_TRUE(failure);
            EXPECT_NE(failure->find("at path \"" + path + "\""), std::string::npos) << *failure;
        }
    }
}

TEST_F(CasesWithFakeTool, UnlocatableToolStopsTheCaseWithTheUnsetMessage) {
    // Neither the variable nor a pelk beside this test program.
    env_.unset_prefixed("TOOL_BIN_EXE_");
    // Another TOOL_BIN_EXE_ variable is set so that the help line has a known list of binary
    // names, here only "brevoll".
    env_.set("TOOL_BIN_EXE_brevoll", "/x");
    for (CaseBody body : kAllCases) {
        EXPECT_EQ(run_case(body),
                  std::optional<std::string>(
                      "`TOOL_BIN_EXE_pelk` is unset\nhelp: available binary names are \"brevoll\""));
    }
}

TEST_F(CasesWithFakeTool, TemporaryDirectoryIsGoneAfterPassAndAfterFailure) {
    env_.set("FAKE_PELK_READ_STDIN", "1");
    for (const std::string exit_code : {"0", "1"}) {
        for (CaseBody body : kAllCases) {
            // Both markers are on standard error, so on exit 0 the accepting cases pass and the
            // rejecting one fails, and on exit 1 the reverse; the home must be gone in all six
            // runs.
            tool(exit_code, "", "NEW-ALARM-SCHEDULED NEW-ALARM-INVALID");
            (void)run_case(body);
            std::optional<fake_pelk::Record> r = record();
            ASSERT_TRUE(r && r->home);
            // The home was a fresh ".tmp" + 6 letters or digits directory of
            // the system temporary directory, and is gone now.
            const std::string parent = platform::temp_dir();
            // The length check, together with the prefix check below, pins the name to ".tmp" plus
            // exactly six characters directly under the system temporary directory.
            ASSERT_EQ(r->home->size(), platform::join_path(parent, ".tmpXXXXXX").size()) << *r->home;
            EXPECT_EQ(r->home->substr(0, r->home->size() - 6), platform::join_path(parent, ".tmp"));
            EXPECT_FALSE(platform::path_exists(*r->home));
        }
    }
}

// --- the cases against the real tool -------------------------------------

TEST(CasesWithRealTool, AllThreeCasesPass) {
    EnvGuard env;
    env.unset(intake::runner_variable_name(platform::target_triple()));
    env.set("TOOL_BIN_EXE_pelk", PELK_PATH);
    for (CaseBody body : kAllCases) EXPECT_EQ(failure_of(body), std::nullopt);
}

// SPT_HOME as the operating system holds it, valid Unicode or not: a set
// value names the directory, however it is spelled.
TEST(CasesWithRealTool, ToolUsesASptHomeThatIsNotValidUnicode) {
    platform::Result<platform::TempDir> scratch = platform::TempDir::create();
    ASSERT_TRUE(scratch);
    using Native = std::filesystem::path::string_type;
    using Unit = Native::value_type;
    Native name = platform::to_native_path(platform::join_path(scratch.value().path(), "spt")).native();
    // One code unit that is not valid on its own is added: a 0xFF byte where native paths are
    // 8-bit, or a lone high surrogate where they are 16-bit.
    name += static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800);
    const std::filesystem::path home(name);
    std::error_code ec;
    // The test is skipped, not failed, when the file system refuses such a name.
    if (!std::filesystem::create_directory(home, ec)) GTEST_SKIP() << "this file system refuses the name";
    EnvGuard env;
    env.set_native("SPT_HOME", home);
    platform::LaunchOptions launch;
    launch.program = PELK_PATH;
    launch.args = {"new-alarm", "odd-home", "+1h", "--", "body"};
    // With standard input null, the body can only come from the argument after "--".
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;
    platform::Result<platform::Collected> ran = platform::run_collect(launch);
    ASSERT_TRUE(ran) << ran.error().diagnostic();
    ASSERT_TRUE(ran.value().status);
    EXPECT_EQ(ran.value().status.value().code, 0u) << ran.value().stderr_bytes;
    EXPECT_EQ(ran.value().stderr_bytes.rfind("NEW-ALARM-SCHEDULED id=odd-home due=", 0), 0u) << ran.value().stderr_bytes;
    // The alarm file under the odd directory shows that the tool wrote to the directory SPT_HOME
    // named, spelled exactly as given.
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "alarms" / "odd-home.alarm", ec));
}

TEST(CasesWithRealTool, SuiteProgramFindsPelkBesideItself) {
    // The suite program runs all three cases; without TOOL_BIN_EXE_pelk in
    // its environment it can only have found the tool beside itself.
    EnvGuard env;
    env.unset_prefixed("TOOL_BIN_EXE_");
    env.unset(intake::runner_variable_name(platform::target_triple()));
    platform::Result<intake::ToolOutput> ran = intake::run_collect(intake::command_for(BREVOLL_PATH, std::nullopt));
    ASSERT_TRUE(ran) << ran.error().diagnostic();
    const std::string& out = ran.value().stdout_bytes;
    EXPECT_EQ(ran.value().status.code, 0u) << out << ran.value().stderr_bytes;
    // Each case name must appear with " ... ok", and the word "FAILED" anywhere in the output
    // fails the test.
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}) {
        EXPECT_NE(out.find(std::string(name) + " ... ok"), std::string::npos) << name << " in:\n" << out;
    }
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
}

}  // namespace
