/*
 * Tests the isolated home against its exact tree and bytes, and checks the command it returns.
 * TOOL_BIN_EXE_pelk points at the fake tool, so a started run writes a record of what it saw. Each
 * case gets a fresh temporary directory, with the root as a not-yet-existing "home" below it, so
 * the fixture must create it. EnvGuard restores every variable a case changes.
 */
#include "tests/home_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/fake_pelk/record.hpp"
#include "tests/test_support.hpp"
#include "build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using intake_testing::EnvGuard;
using intake_testing::failure_of;

// The fake tool's path from build_paths.hpp; the command must name it as its program.
const std::string kFake = FAKE_PELK_PATH;

// Every entry below root as a relative path with forward slashes, so the sets compare the same on
// any platform; root itself is not listed, and a missing root makes the iterator throw.
std::set<std::string> tree_of(const std::string& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(root))) {
        entries.insert(fs::relative(entry.path(), fs::u8path(root)).generic_string());
    }
    return entries;
}

// An unreadable file gives a non-fatal failure naming the path, and an empty string so the
// comparison that follows fails too instead of the case stopping.
std::string read(const std::string& path) {
    platform::Result<std::string> text = platform::read_file(path);
    EXPECT_TRUE(text) << path;
    return text ? text.value() : std::string();
}

class HomeFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        ASSERT_TRUE(made);
        temp_.emplace(std::move(made.value()));
        // Only the path is made here; isolated_home_command has to create the directory.
        root_ = platform::join_path(temp_->path(), "home");
        // Makes tool lookup return the fake directly instead of falling back to a tool beside the
        // suite.
        env_.set("TOOL_BIN_EXE_pelk", kFake);
    }

    std::string under_root(std::string_view a, std::string_view b = {}) const {
        std::string p = platform::join_path(root_, a);
        return b.empty() ? p : platform::join_path(p, b);
    }

    EnvGuard env_;
    std::optional<platform::TempDir> temp_;
    std::string root_;
};

// The document as the tool expects it, written out by hand.
std::string expected_settings() {
    // The backslash replacement is repeated here by hand, so a fault in settings_tool_path cannot
    // also hide in the expectation.
    std::string path(PELK_PATH);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return "{\"env\":{\"PELK\":\"" + path + "\",\"LIVE\":\"" + path + " live\"},\"hooks\":{}}";
}

TEST_F(HomeFixtureTest, WritesExactlyTheHomeTreeAndItsBytes) {
    intake::ToolCommand command = intake::isolated_home_command(root_);
    EXPECT_EQ(tree_of(root_),
              (std::set<std::string>{".vantle", ".vantle/settings.json", ".vantle/LIVE_AGENT_IDS.json", "spt"}));
    EXPECT_TRUE(platform::is_directory(under_root("spt")));
    EXPECT_EQ(read(under_root(".vantle", "settings.json")), expected_settings());
    EXPECT_EQ(read(under_root(".vantle", "LIVE_AGENT_IDS.json")), "{\"ids\":[],\"last_used\":\"\"}");
    // Pins the constant at 25 bytes, the length of {"ids":[],"last_used":""}.
    EXPECT_EQ(intake::kLiveAgentIds.size(), 25u);
}

TEST_F(HomeFixtureTest, BuildPathIsTheAbsolutePathOfTheBuiltTool) {
    const std::string path(intake::pelk_build_path());
    EXPECT_EQ(path, PELK_PATH);
    // An absolute path is returned unchanged by absolute_path.
    EXPECT_EQ(platform::absolute_path(path), path);
    const std::string file = "pelk" + std::string(platform::exe_suffix());
    ASSERT_GE(path.size(), file.size());
    EXPECT_EQ(path.substr(path.size() - file.size()), file);
    EXPECT_TRUE(platform::is_regular_file(path)) << path;
}

TEST_F(HomeFixtureTest, CommandPointsHomeProfileAndStateIntoTheRootInOrder) {
    intake::ToolCommand command = intake::isolated_home_command(root_);
    // Holds while no TARGET_..._RUNNER wrapper is set; with one, the wrapper becomes the program
    // and the tool its last argument.
    EXPECT_EQ(command.program, kFake);
    EXPECT_TRUE(command.arguments.empty());
    EXPECT_FALSE(command.stdin_bytes.has_value());
    using Pair = std::pair<std::string, std::string>;
    // set_env appends names in call order, so the order is HOME, USERPROFILE, SPT_HOME.
    EXPECT_EQ(command.environment,
              (std::vector<Pair>{{"HOME", root_}, {"USERPROFILE", root_}, {"SPT_HOME", under_root("spt")}}));
}

TEST_F(HomeFixtureTest, StartedToolSeesTheRootWhateverTheSuitesEnvironmentSays) {
    // Suite-level values that the command's own environment must override in the child.
    env_.set("HOME", "/somewhere/else");
    env_.set("USERPROFILE", "C:\\Users\\someone");
    env_.set("SPT_HOME", "/elsewhere/spt");
    // Clears inherited FAKE_PELK_ variables, so the fake only writes its record and exits 0 at
    // once.
    env_.unset_prefixed("FAKE_PELK_");
    // The record lies outside the root, so it never adds to the home tree.
    const std::string record_path = platform::join_path(temp_->path(), "record");
    env_.set("FAKE_PELK_RECORD", record_path);

    platform::Result<intake::ToolOutput> ran = intake::run_collect(intake::isolated_home_command(root_));
    ASSERT_TRUE(ran);
    std::optional<fake_pelk::Record> record = fake_pelk::parse_record(read(record_path));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->home, root_);
    EXPECT_EQ(record->userprofile, root_);
    EXPECT_EQ(record->spt_home, under_root("spt"));
    // The fake reads settings from its HOME/.vantle/settings.json, so a match also proves its HOME
    // is the root.
    EXPECT_EQ(record->settings, expected_settings());
}

TEST_F(HomeFixtureTest, SecondCallOnTheSameRootReplacesTheFiles) {
    (void)intake::isolated_home_command(root_);
    // A longer file than the document, so a rewrite that did not truncate would leave trailing 'x'
    // bytes.
    ASSERT_TRUE(platform::write_file(under_root(".vantle", "settings.json"), std::string(4096, 'x')));
    ASSERT_TRUE(platform::write_file(under_root(".vantle", "LIVE_AGENT_IDS.json"), "{\"ids\":[\"a\",\"b\"]}\n"));
    intake::ToolCommand again = intake::isolated_home_command(root_);
    EXPECT_EQ(read(under_root(".vantle", "settings.json")), expected_settings());
    EXPECT_EQ(read(under_root(".vantle", "LIVE_AGENT_IDS.json")), intake::kLiveAgentIds);
    EXPECT_EQ(tree_of(root_),
              (std::set<std::string>{".vantle", ".vantle/settings.json", ".vantle/LIVE_AGENT_IDS.json", "spt"}));
    // The new command starts with its own three entries instead of adding to the first call's.
    EXPECT_EQ(again.environment.size(), 3u);
}

TEST_F(HomeFixtureTest, ToolNotFoundStopsTheCaseAfterTheHomeIsComplete) {
    const std::string missing = platform::join_path(temp_->path(), "no-pelk-here");
    env_.set("TOOL_BIN_EXE_pelk", missing);
    // failure_of catches the signal and keeps its report off the console.
    std::optional<std::string> failure = failure_of([this] { (void)intake::isolated_home_command(root_); });
    ASSERT_TRUE(failure);
    // The NotFound error carries the tool path, in quotes, as its path text.
    EXPECT_NE(failure->find("\"" + missing + "\""), std::string::npos) << *failure;
    EXPECT_NE(failure->find("NotFound"), std::string::npos) << *failure;
    // The home is already complete when the lookup fails.
    EXPECT_EQ(tree_of(root_),
              (std::set<std::string>{".vantle", ".vantle/settings.json", ".vantle/LIVE_AGENT_IDS.json", "spt"}));
}

TEST_F(HomeFixtureTest, FileSystemErrorStopsTheCaseWithTheErrorAndGoesNoFurther) {
    // A root below a regular file cannot be created.
    const std::string blocker = platform::join_path(temp_->path(), "plain-file");
    ASSERT_TRUE(platform::write_file(blocker, "x"));
    // Creating this root must fail at the first directory, because plain-file is not a directory.
    const std::string root = platform::join_path(blocker, "home");
    std::optional<std::string> failure = failure_of([&] { (void)intake::isolated_home_command(root); });
    ASSERT_TRUE(failure);
    // The error's diagnostic form, naming the directory it could not make.
    EXPECT_NE(failure->find("at path \""), std::string::npos) << *failure;
    EXPECT_NE(failure->find("plain-file"), std::string::npos) << *failure;
    // The blocking file is left as it was.
    EXPECT_EQ(read(blocker), "x");
}

TEST(SettingsDocument, ExactText) {
    EXPECT_EQ(intake::settings_document("C:/Users/me/pelk.exe"),
              R"({"env":{"PELK":"C:/Users/me/pelk.exe","LIVE":"C:/Users/me/pelk.exe live"},"hooks":{}})");
    // Inserted verbatim, without any escaping.
    EXPECT_EQ(intake::settings_document("a\"b"), R"({"env":{"PELK":"a"b","LIVE":"a"b live"},"hooks":{}})");
}

TEST(SettingsDocument, BackslashesBecomeForwardSlashes) {
    // Mixed separators, a leading double backslash, no backslash at all, and the empty path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Users\\a b\\target\\pelk.exe", "C:/Users/a b/target/pelk.exe"},
        {"\\\\server\\share\\pelk.exe", "//server/share/pelk.exe"},
        {"Z:\\work\\main/build\\bin/pelk.exe", "Z:/work/main/build/bin/pelk.exe"},
        {"/already/forward/pelk", "/already/forward/pelk"},
        {"", ""},
    };
    // The trailing text names the input of a failing case.
    for (const auto& [in, out] : cases) EXPECT_EQ(intake::settings_tool_path(in), out) << in;
}

}  // namespace
