/*
 * Tests of how driver variables are read, applied and acted on. A map-backed lookup feeds
 * read_driver_settings, and the tests check either the Rejected message word for word or the
 * fields that apply_driver_settings copies into RunOptions. The DriverFiles fixture gives each
 * test a fresh temporary folder. Its tests call announce_run_start before announce_run_end, in the
 * order the entry uses. prepare_report_files is checked on its own, with RunOptions reports
 * instead of driver variables.
 */
#include "console/driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace runner {
namespace {

using Vars = std::map<std::string, std::string>;

// Variables given as bytes; values that are not valid UTF-8 have no text,
// as in the process lookup.
DriverLookup lookup(Vars vars) {
    // The lambda owns the moved map, so the lookup stays usable after the caller's Vars are gone.
    // A name missing from the map reads as unset. A name mapped to an empty string still returns a
    // value, and read_driver_settings decides that empty counts as unset.
    return [vars = std::move(vars)](std::string_view name) -> std::optional<DriverValue> {
        const auto found = vars.find(std::string(name));
        if (found == vars.end()) return std::nullopt;
        // The native path is always built from the bytes, but the text is filled in only for valid
        // UTF-8. For example, "0\xff" gives a path and no text.
        DriverValue value{platform::to_native_path(found->second), std::nullopt};
        if (platform::utf8::is_valid(found->second)) value.text = found->second;
        return value;
    };
}

// Resolved against the current directory at the moment of the call, as read_driver_settings does.
// Expected paths are therefore built here rather than written out.
std::filesystem::path absolute(const std::string& path) {
    return std::filesystem::absolute(platform::to_native_path(path));
}

// How a message shows the byte 0xFF of a value: as written on POSIX, where
// the value is those bytes; as U+FFFD on Windows, where a byte that is not
// UTF-8 never reaches the environment.
const std::string kShownFF = platform::path_separator() == '/' ? "\\xFF" : "\xEF\xBF\xBD";

// An empty lookup still reads successfully. Applying its settings keeps the existing filter and
// adds no shard and no JUnit file.
TEST(DriverSettings, NothingSetChangesNothing) {
    const auto read = read_driver_settings(lookup({}));
    ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
    RunOptions options;
    options.filters = {"a"};
    apply_driver_settings(std::get<DriverSettings>(read), options);
    EXPECT_EQ(options.filters, std::vector<std::string>{"a"});
    EXPECT_FALSE(options.shard.has_value());
    EXPECT_FALSE(options.junit_file.has_value());
}

// "+4" is accepted as a total of 4, so a leading plus sign passes. " 1" and "-1" are rejected in
// the shard test below.
TEST(DriverSettings, EveryVariableReachesTheOptions) {
    const auto read = read_driver_settings(lookup({{"TEST_TOTAL_SHARDS", "+4"},
                                                   {"TEST_SHARD_INDEX", "3"},
                                                   {"TEST_SHARD_STATUS_FILE", "status"},
                                                   {"XML_OUTPUT_FILE", "out.xml"},
                                                   {"TEST_PREMATURE_EXIT_FILE", "premature"},
                                                   {"TESTBRIDGE_TEST_ONLY", "stdin"}}));
    ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
    const DriverSettings& settings = std::get<DriverSettings>(read);
    // Relative paths are fixed against the current directory now, before a
    // test can change it.
    EXPECT_EQ(settings.shard_status_file, absolute("status"));
    EXPECT_EQ(settings.premature_exit_file, absolute("premature"));
    EXPECT_EQ(settings.xml_output_file, absolute("out.xml"));
    RunOptions options;
    options.filters = {"message"};
    apply_driver_settings(settings, options);
    ASSERT_TRUE(options.shard.has_value());
    EXPECT_EQ(options.shard->index, 3u);
    EXPECT_EQ(options.shard->total, 4u);
    EXPECT_EQ(options.junit_file, absolute("out.xml"));
    // The driver's filter is appended after the command-line filters, not put in their place.
    EXPECT_EQ(options.filters, (std::vector<std::string>{"message", "stdin"}));
}

// Worked numbers: "2.5" becomes 2 s plus 500,000,000 ns, and "0.001" becomes 1 ms. Every other
// form here becomes no limit while the read still succeeds. Malformed shards, by contrast, reject
// the whole read.
TEST(DriverSettings, TheProgramsTimeLimitIsReadAsSecondsAndAnythingElseIsIgnored) {
    struct Case {
        const char* value;
        std::optional<Duration> limit;
    };
    const Case cases[] = {
        {"300", Duration{300, 0}},
        {"2.5", Duration{2, 500'000'000}},
        {"0.001", Duration::from_millis(1)},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"0.0", std::nullopt},
        {"-5", std::nullopt},
        {"5s", std::nullopt},
        {"1e3", std::nullopt},
        {"3.", std::nullopt},
        {".5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    // SCOPED_TRACE names the value that failed. Each case also goes through apply_driver_settings,
    // to show that driver_time_limit receives the same value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto read = read_driver_settings(lookup({{"TEST_TIMEOUT", c.value}}));
        ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
        EXPECT_EQ(std::get<DriverSettings>(read).time_limit, c.limit);
        RunOptions options;
        apply_driver_settings(std::get<DriverSettings>(read), options);
        EXPECT_EQ(options.driver_time_limit, c.limit);
    }
}

// A total of 0 and a total too large to hold give the same "positive integer" message. An index
// equal to the total is rejected, so valid indexes run from 0 to total minus 1.
TEST(DriverSettings, MalformedShardsAreRejected) {
    struct Case {
        Vars vars;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `three`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}},
         "TEST_SHARD_INDEX is `-1`, should be a non-negative integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", " 1"}},
         "TEST_SHARD_INDEX is ` 1`, should be a non-negative integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "5"}},
         "TEST_SHARD_INDEX is `5`, should be below TEST_TOTAL_SHARDS (`3`)."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX is `3`, should be below TEST_TOTAL_SHARDS (`3`)."},
        {{{"TEST_TOTAL_SHARDS", "99999999999999999999"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `99999999999999999999`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}},
         "TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is `3`, "
         "TEST_SHARD_INDEX is unset)"},
        {{{"TEST_SHARD_INDEX", "1"}},
         "TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is unset, "
         "TEST_SHARD_INDEX is `1`)"},
    };
    // The expected message is streamed with the assertion, so a case that is not rejected can
    // still be identified.
    for (const Case& c : cases) {
        const auto read = read_driver_settings(lookup(c.vars));
        ASSERT_TRUE(std::holds_alternative<Rejected>(read)) << c.message;
        EXPECT_EQ(std::get<Rejected>(read).message, c.message);
    }
}

// A value that is set but not UTF-8 has no text. It is still reported, never read as unset. When
// both shard values are bad, only the total is named.
TEST(DriverSettings, ValuesThatAreNotUnicodeAreNeverTakenAsUnset) {
    struct Case {
        Vars vars;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"TEST_TOTAL_SHARDS", "2\xff"}, {"TEST_SHARD_INDEX", "0\xff"}},
         "TEST_TOTAL_SHARDS is `2" + kShownFF + "`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0\xff"}},
         "TEST_SHARD_INDEX is `0" + kShownFF + "`, should be a non-negative integer."},
        {{{"TEST_SHARD_INDEX", "0\xff"}},
         "TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is unset, "
         "TEST_SHARD_INDEX is `0" + kShownFF + "`)"},
        {{{"TESTBRIDGE_TEST_ONLY", "one\xff"}},
         "TESTBRIDGE_TEST_ONLY is `one" + kShownFF + "`, which is not valid Unicode: no test name can match it."},
    };
    for (const Case& c : cases) {
        const auto read = read_driver_settings(lookup(c.vars));
        ASSERT_TRUE(std::holds_alternative<Rejected>(read)) << c.message;
        EXPECT_EQ(std::get<Rejected>(read).message, c.message);
    }

    // A path is the operating system's own string, whatever it holds.
    const auto read = read_driver_settings(lookup({{"XML_OUTPUT_FILE", "reports/r\xff.xml"},
                                                   {"TEST_PREMATURE_EXIT_FILE", "p\xff"},
                                                   {"TEST_TOTAL_SHARDS", "2"},
                                                   {"TEST_SHARD_INDEX", "1"},
                                                   {"TEST_SHARD_STATUS_FILE", "s\xff"}}));
    // Only shard values and the filter need text. The same byte inside path variables still gives
    // a successful read.
    ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
    const DriverSettings& settings = std::get<DriverSettings>(read);
    // absolute() sends the same bytes through to_native_path, so the expected path matches on each
    // platform.
    EXPECT_EQ(settings.xml_output_file, absolute("reports/r\xff.xml"));
    EXPECT_EQ(settings.premature_exit_file, absolute("p\xff"));
    EXPECT_EQ(settings.shard_status_file, absolute("s\xff"));
}

// Valid multi-byte sequences pass through unchanged. Every byte of a broken one is escaped on its
// own, in uppercase hex.
TEST(DriverSettings, ShownBytesEscapeOnlyWhatIsNotUtf8) {
    EXPECT_EQ(shown_bytes("plain"), "plain");
    EXPECT_EQ(shown_bytes("sm\xc3\xb6rg\xc3\xa5s"), "sm\xc3\xb6rg\xc3\xa5s");
    // The literal is split after \xff because a hex escape keeps taking hex digits, and without
    // the split the "b" would join the escape. A lone \xc3 at the end is a truncated sequence, so
    // it is escaped.
    EXPECT_EQ(shown_bytes("a\xff" "b\xc3"), "a\\xFFb\\xC3");
    // \xe2 starts a three-byte sequence, and "x" is not a continuation byte. Both leading bytes
    // are therefore escaped, and "x" stays as it is.
    EXPECT_EQ(shown_bytes("\xe2\x82" "x"), "\\xE2\\x82x");
}

// The TempDir is held by pointer so SetUp can fill it from the IoResult after checking it. path()
// gives the platform string for file checks, and native() gives the filesystem::path that settings
// hold.
class DriverFiles : public ::testing::Test {
protected:
    void SetUp() override {
        IoResult<platform::TempDir> made = platform::TempDir::create();
        ASSERT_TRUE(made.is_ok());
        dir_ = std::make_unique<platform::TempDir>(std::move(made).value());
    }
    std::string path(const std::string& name) const { return platform::join_path(dir_->path(), name); }
    std::filesystem::path native(const std::string& name) const { return platform::to_native_path(path(name)); }

    std::unique_ptr<platform::TempDir> dir_;
};

TEST_F(DriverFiles, PrematureExitFileLivesForTheRunAndStatusFileIsTouched) {
    DriverSettings settings;
    settings.premature_exit_file = native("premature");
    settings.shard_status_file = native("status");
    // The status file already has contents, so the test can show that touching it does not
    // truncate it.
    ASSERT_TRUE(platform::write_file(path("status"), "kept").is_ok());

    ASSERT_EQ(announce_run_start(settings), std::nullopt);
    EXPECT_TRUE(platform::is_regular_file(path("premature")));
    // Touching an existing file leaves its contents alone.
    EXPECT_EQ(platform::read_file(path("status")).value(), "kept");

    // announce_run_end is called a second time, after the file is already gone. Both calls must
    // return no problem.
    ASSERT_EQ(announce_run_end(settings), std::nullopt);
    EXPECT_FALSE(platform::path_exists(path("premature")));
    // Removed already (by the driver, say): still an orderly end.
    EXPECT_EQ(announce_run_end(settings), std::nullopt);
}

// Only the folders are expected. The writability check must leave the folder empty.
TEST_F(DriverFiles, TheXmlFileGetsItsFoldersBeforeTheRun) {
    DriverSettings settings;
    settings.xml_output_file = native("reports/nightly/out.xml");
    ASSERT_EQ(announce_run_start(settings), std::nullopt);
    EXPECT_TRUE(platform::is_directory(path("reports/nightly")));
    // The check leaves nothing behind, and no document yet.
    const auto entries = platform::list_directory(path("reports/nightly"));
    ASSERT_TRUE(entries.is_ok());
    EXPECT_TRUE(entries.value().empty());
}

// Cases cover a parent that is a regular file, a path that is itself a folder, and a marker whose
// folder does not exist.
TEST_F(DriverFiles, FilesThatCannotBeWrittenAreNamedBeforeTheRun) {
    ASSERT_TRUE(platform::write_file(path("plain"), "a file, not a folder").is_ok());
    ASSERT_TRUE(platform::create_dir_all(path("folder")));
    struct Case {
        std::string variable;
        std::string file;
        std::string start;
    };
    const std::vector<Case> cases = {
        {"XML_OUTPUT_FILE", "plain/out.xml", "cannot write the JUnit report (XML_OUTPUT_FILE) `"},
        {"XML_OUTPUT_FILE", "folder", "cannot write the JUnit report (XML_OUTPUT_FILE) `"},
        {"TEST_PREMATURE_EXIT_FILE", "missing/premature",
         "cannot write the premature-exit marker (TEST_PREMATURE_EXIT_FILE) `"},
        {"TEST_SHARD_STATUS_FILE", "plain/status", "cannot write the shard status file (TEST_SHARD_STATUS_FILE) `"},
    };
    for (const Case& c : cases) {
        DriverSettings settings;
        const std::filesystem::path file = native(c.file);
        if (c.variable == "XML_OUTPUT_FILE") settings.xml_output_file = file;
        if (c.variable == "TEST_PREMATURE_EXIT_FILE") settings.premature_exit_file = file;
        if (c.variable == "TEST_SHARD_STATUS_FILE") settings.shard_status_file = file;
        const std::optional<std::string> problem = announce_run_start(settings);
        ASSERT_TRUE(problem.has_value()) << c.file;
        // rfind at position 0 tests for a prefix. Everything after "`: " is the system's error
        // text and is not compared.
        EXPECT_EQ(problem->rfind(c.start + path(c.file) + "`: ", 0), 0u) << *problem;
    }
    // Unlike the JUnit file, the premature-exit marker gets no folders, so the missing folder must
    // stay absent.
    EXPECT_FALSE(platform::path_exists(path("missing")));
}

// Both markers point at the same folder. Start and end must report no problem and must leave the
// folder's contents in place.
TEST_F(DriverFiles, MarkersThatAreNotRegularFilesAreLeftAlone) {
    // A folder with a file in it where the premature-exit marker should be.
    ASSERT_TRUE(platform::create_dir_all(path("premature")));
    ASSERT_TRUE(platform::write_file(path("premature/keep.txt"), "keep").is_ok());
    DriverSettings settings;
    settings.premature_exit_file = native("premature");
    settings.shard_status_file = native("premature");
    EXPECT_EQ(announce_run_start(settings), std::nullopt);
    EXPECT_EQ(announce_run_end(settings), std::nullopt);
    EXPECT_EQ(platform::read_file(path("premature/keep.txt")).value(), "keep");
}

TEST_F(DriverFiles, AFifoMarkerNeitherBlocksNorGoes) {
    // Where FIFOs cannot be made, the test is skipped instead of failing.
    if (!platform::create_fifo(path("fifo")).is_ok()) GTEST_SKIP() << "no FIFOs on this system";
    DriverSettings settings;
    settings.premature_exit_file = native("fifo");
    settings.shard_status_file = native("fifo");
    // Nobody reads the FIFO: opening it for writing would wait for ever. The
    // calls run on a thread of their own so that a hang fails the test.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> finished = done->get_future();
    std::thread([settings, done] {
        const bool started = !announce_run_start(settings).has_value();
        const bool ended = !announce_run_end(settings).has_value();
        done->set_value(started && ended);
    }).detach();
    // If the future is not ready within 10 seconds, a call is taken to be waiting on the FIFO.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked on the FIFO";
    EXPECT_TRUE(finished.get());
    // The FIFO must still be there after the end, since the end removes only a regular file.
    EXPECT_TRUE(platform::path_exists(path("fifo")));
    EXPECT_FALSE(platform::is_regular_file(path("fifo")));
}

// The cases show the rules. GITHUB_ACTIONS counts only as exactly "true", so "TRUE" does not.
// Without it, the summary is not read. The summary path is made absolute. A link needs the server,
// the repository and the sha together.
TEST(DriverSettings, GithubActionsVariables) {
    struct Case {
        Vars vars;
        bool actions;
        std::optional<std::string> summary, workspace, link;
    };
    const std::vector<Case> cases = {
        {{{"GITHUB_STEP_SUMMARY", "s.md"}, {"GITHUB_WORKSPACE", "/w"}}, false, std::nullopt, std::nullopt,
         std::nullopt},
        {{{"GITHUB_ACTIONS", "TRUE"}, {"GITHUB_STEP_SUMMARY", "s.md"}}, false, std::nullopt, std::nullopt,
         std::nullopt},
        {{{"GITHUB_ACTIONS", "true"}}, true, std::nullopt, std::nullopt, std::nullopt},
        {{{"GITHUB_ACTIONS", "true"},
          {"GITHUB_STEP_SUMMARY", "s.md"},
          {"GITHUB_WORKSPACE", "/w/r"},
          {"GITHUB_SERVER_URL", "https://gh.example"},
          {"GITHUB_REPOSITORY", "o/r"},
          {"GITHUB_SHA", "abc"}},
         true, "s.md", "/w/r", "https://gh.example/o/r/blob/abc"},
        // A link needs all three parts.
        {{{"GITHUB_ACTIONS", "true"}, {"GITHUB_SERVER_URL", "https://gh.example"}, {"GITHUB_SHA", "abc"}}, true,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = read_driver_settings(lookup(c.vars));
        ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
        RunOptions options;
        apply_driver_settings(std::get<DriverSettings>(read), options);
        EXPECT_EQ(options.github_actions, c.actions);
        // The expected summary is compared as an absolute path, resolved the same way as in the
        // settings.
        EXPECT_EQ(options.github_step_summary,
                  c.summary ? std::optional<std::filesystem::path>(absolute(*c.summary)) : std::nullopt);
        EXPECT_EQ(options.repository_root, c.workspace);
        EXPECT_EQ(options.source_link_base, c.link);
    }
}

// Three steps: no reports gives no problem; a nested path gets its folders and becomes absolute
// with no file written; and a path under a regular file gives a message naming its format and
// --report.
TEST(ReportFiles, PreparedBeforeTheRun) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    RunOptions none;
    EXPECT_EQ(prepare_report_files(none), std::nullopt);

    RunOptions files;
    const std::string deep = platform::join_path(dir.value().path(), "a/b/r.xml");
    files.reports.push_back(ReportFile{ReportFile::Format::Junit, platform::to_native_path(deep)});
    EXPECT_EQ(prepare_report_files(files), std::nullopt);
    // The path was already absolute here. The check shows that it stays absolute after
    // preparation.
    EXPECT_TRUE(files.reports[0].path.is_absolute());
    EXPECT_TRUE(platform::is_directory(platform::join_path(dir.value().path(), "a/b")));
    EXPECT_FALSE(platform::path_exists(deep)) << "nothing is written before the end";

    ASSERT_TRUE(platform::write_file(platform::join_path(dir.value().path(), "plain"), "x").is_ok());
    RunOptions blocked;
    const std::string under_file = platform::join_path(dir.value().path(), "plain/r.jsonl");
    blocked.reports.push_back(ReportFile{ReportFile::Format::Json, platform::to_native_path(under_file)});
    const std::optional<std::string> problem = prepare_report_files(blocked);
    ASSERT_TRUE(problem.has_value());
    // The message names the report by its format, here JSON, rather than by a driver variable.
    EXPECT_EQ(problem->rfind("cannot write the JSON report (--report) `" + under_file + "`: ", 0), 0u) << *problem;
}

}  // namespace
}  // namespace runner
