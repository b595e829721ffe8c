#include "pelk/alarm.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// 2024-03-01T12:00:00Z
constexpr std::int64_t kNow = 1709294400;

// Every path below `root`, relative to it, with '/' between components.
std::set<std::string> tree_of(const std::string& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(root))) {
        entries.insert(fs::relative(entry.path(), fs::u8path(root)).generic_string());
    }
    return entries;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A scratch directory with SPT_HOME prepared as `root/home/spt`, so that
// anything written beside SPT_HOME shows up in the tree of `root`.
class AlarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        ASSERT_TRUE(made) << made.error().diagnostic();
        dir_.emplace(std::move(made.value()));
        spt_home_ = platform::join_path(platform::join_path(root(), "home"), "spt");
        ASSERT_TRUE(platform::create_dir_all(spt_home_));
    }

    const std::string& root() const { return dir_->path(); }
    std::string in_root(std::string_view leaf) const { return platform::join_path(root(), leaf); }
    std::string alarm_path(std::string_view id) const {
        return platform::join_path(platform::join_path(spt_home_, "alarms"), std::string(id) + ".alarm");
    }

    // Runs with `{root}` in the arguments replaced by the scratch directory.
    pelk::Outcome run(std::vector<std::string> args, std::optional<std::string> stdin_bytes = std::nullopt) {
        for (std::string& a : args) a = replace_all(a, "{root}", root());
        pelk::Inputs inputs;
        inputs.spt_home = spt_home_override_ ? *spt_home_override_ : std::optional<std::string>(spt_home_);
        inputs.now_unix_seconds = kNow;
        inputs.temp_tag = "T3st";
        inputs.read_stdin = [this, stdin_bytes]() -> platform::Result<std::string> {
            ++stdin_reads_;
            return stdin_bytes.value_or("");
        };
        return pelk::run(args, inputs);
    }

    std::optional<platform::TempDir> dir_;
    std::string spt_home_;
    std::optional<std::optional<std::string>> spt_home_override_;
    int stdin_reads_ = 0;
};

std::string expected_file(std::string_view id, std::string_view due, std::string_view due_unix,
                          std::string_view body) {
    return "pelk-alarm 1\nid " + std::string(id) + "\ndue " + std::string(due) + "\ndue-unix " +
           std::string(due_unix) + "\n\n" + std::string(body);
}

// --- scheduling -----------------------------------------------------------

TEST_F(AlarmTest, StdinBodyIsStoredByteForByte) {
    const std::string body("stdin reminder body\r\n\xff\xfe\x00tail", 27);
    pelk::Outcome o = run({"new-alarm", "test-id", "+1h"}, body);
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-SCHEDULED id=test-id due=2024-03-01T13:00:00Z\n");
    EXPECT_EQ(o.stdout_text, "");
    EXPECT_EQ(stdin_reads_, 1);
    ASSERT_EQ(o.alarm_path, alarm_path("test-id"));
    platform::Result<std::string> stored = platform::read_file(alarm_path("test-id"));
    ASSERT_TRUE(stored) << stored.error().diagnostic();
    EXPECT_EQ(stored.value(), expected_file("test-id", "2024-03-01T13:00:00Z", "1709298000", body));
    // Only the alarm itself is left; the temporary name is gone.
    EXPECT_EQ(tree_of(root()), (std::set<std::string>{"home", "home/spt", "home/spt/alarms",
                                                      "home/spt/alarms/test-id.alarm"}));
}

TEST_F(AlarmTest, MessageFileBodyKeepsTrailingLineFeedAndNonUtf8Bytes) {
    const std::string body = "reminder from file\n\xc3\x28\x80\n";
    ASSERT_TRUE(platform::write_file(in_root("msg.txt"), body));
    pelk::Outcome o = run({"new-alarm", "test-id", "+90m", "--message-file", "{root}/msg.txt"}, "unused stdin");
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(stdin_reads_, 0);
    platform::Result<std::string> stored = platform::read_file(alarm_path("test-id"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored.value(), expected_file("test-id", "2024-03-01T13:30:00Z", "1709299800", body));
}

TEST_F(AlarmTest, MessageFileOptionWithEqualsSign) {
    ASSERT_TRUE(platform::write_file(in_root("msg.txt"), "from file"));
    pelk::Outcome o = run({"new-alarm", "--message-file={root}/msg.txt", "x", "+1s"});
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(platform::read_file(alarm_path("x")).value(),
              expected_file("x", "2024-03-01T12:00:01Z", "1709294401", "from file"));
}

TEST_F(AlarmTest, PositionalWordsAreJoinedBySingleSpaces) {
    pelk::Outcome o = run({"new-alarm", "test-id", "+2d", "--", "take", "the  bins", "-out"}, "unused");
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(stdin_reads_, 0);
    EXPECT_EQ(platform::read_file(alarm_path("test-id")).value(),
              expected_file("test-id", "2024-03-03T12:00:00Z", "1709467200", "take the  bins -out"));
}

TEST_F(AlarmTest, PositionalWordsWithoutDoubleDash) {
    pelk::Outcome o = run({"new-alarm", "water-plants", "+0s", "water", "the", "plants"});
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-SCHEDULED id=water-plants due=2024-03-01T12:00:00Z\n");
    EXPECT_EQ(platform::read_file(alarm_path("water-plants")).value(),
              expected_file("water-plants", "2024-03-01T12:00:00Z", "1709294400", "water the plants"));
}

TEST_F(AlarmTest, ExistingAlarmIsNeitherReplacedNorDuplicated) {
    ASSERT_EQ(run({"new-alarm", "test-id", "+1h", "first"}).exit_code, 0);
    pelk::Outcome o = run({"new-alarm", "test-id", "+2h", "second"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-INVALID: alarm \"test-id\" already exists\n");
    EXPECT_EQ(platform::read_file(alarm_path("test-id")).value(),
              expected_file("test-id", "2024-03-01T13:00:00Z", "1709298000", "first"));
    EXPECT_EQ(tree_of(platform::join_path(spt_home_, "alarms")), (std::set<std::string>{"test-id.alarm"}));
}

TEST_F(AlarmTest, HelpGoesToStandardOutput) {
    pelk::Outcome o = run({"new-alarm", "--help"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.stdout_text.rfind(pelk::kUsageLine, 0), 0u);
    EXPECT_EQ(o.stderr_text, "");
}

// --- rejections -------------------------------------------------------------

struct Rejection {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> stdin_bytes;
    std::string reason;  // expected somewhere after the marker
    bool usage = false;  // whether the usage line follows
};

class RejectionTest : public AlarmTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(RejectionTest, RejectsWithMarkerAndLeavesNothingBehind) {
    const Rejection& r = GetParam();
    ASSERT_TRUE(platform::write_file(in_root("msg.txt"), "file body"));
    ASSERT_TRUE(platform::write_file(in_root("blank.txt"), " \r\n\t\n"));
    const std::set<std::string> before = tree_of(root());

    pelk::Outcome o = run(r.args, r.stdin_bytes);

    EXPECT_EQ(o.exit_code, 2) << o.stderr_text;
    EXPECT_EQ(o.stderr_text.rfind("NEW-ALARM-INVALID: ", 0), 0u) << o.stderr_text;
    EXPECT_NE(o.stderr_text.find(r.reason), std::string::npos) << o.stderr_text;
    const std::string usage(pelk::kUsageLine);
    const bool ends_with_usage = o.stderr_text.size() >= usage.size() &&
                                 o.stderr_text.compare(o.stderr_text.size() - usage.size(), usage.size(), usage) == 0;
    EXPECT_EQ(ends_with_usage, r.usage) << o.stderr_text;
    EXPECT_EQ(o.stdout_text, "");
    EXPECT_FALSE(o.alarm_path.has_value());
    EXPECT_EQ(tree_of(root()), before);
}

const std::string kLongId(pelk::kMaxIdLength + 1, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectionTest,
    ::testing::Values(
        Rejection{"no_subcommand", {}, {}, "missing subcommand", true},
        Rejection{"unknown_subcommand", {"new-alarms", "id", "+1h"}, {}, "unknown subcommand \"new-alarms\"", true},
        Rejection{"option_before_subcommand", {"--verbose"}, {}, "unknown option \"--verbose\"", true},
        Rejection{"unknown_option", {"new-alarm", "id", "+1h", "--at", "x"}, {}, "unknown option \"--at\"", true},
        Rejection{"message_file_without_path", {"new-alarm", "id", "+1h", "--message-file"}, {}, "needs a PATH", true},
        Rejection{"missing_id", {"new-alarm"}, {}, "missing ID", true},
        Rejection{"missing_when", {"new-alarm", "id"}, {}, "missing WHEN", true},
        Rejection{"empty_stdin", {"new-alarm", "id", "+1h"}, std::string(), "empty body"},
        Rejection{"blank_stdin", {"new-alarm", "id", "+1h"}, std::string(" \n"), "empty body"},
        Rejection{"empty_word", {"new-alarm", "id", "+1h", "--", ""}, {}, "empty body"},
        Rejection{"blank_file", {"new-alarm", "id", "+1h", "--message-file", "{root}/blank.txt"}, {}, "empty body"},
        Rejection{"missing_file", {"new-alarm", "id", "+1h", "--message-file", "{root}/none.txt"}, {},
                  "cannot read message file"},
        Rejection{"file_and_words", {"new-alarm", "id", "+1h", "--message-file", "{root}/msg.txt", "--", "words"}, {},
                  "two body sources"},
        Rejection{"file_twice",
                  {"new-alarm", "id", "+1h", "--message-file", "{root}/msg.txt", "--message-file", "{root}/msg.txt"},
                  {}, "two body sources"},
        Rejection{"time_without_plus", {"new-alarm", "id", "1h", "x"}, {}, "malformed relative time \"1h\""},
        Rejection{"negative_time", {"new-alarm", "id", "-1h", "x"}, {}, "malformed relative time \"-1h\""},
        Rejection{"time_unit_unknown", {"new-alarm", "id", "+1w", "x"}, {}, "malformed relative time"},
        Rejection{"time_overflow", {"new-alarm", "id", "+9223372036854775808s", "x"}, {}, "malformed relative time"},
        Rejection{"time_unit_overflow", {"new-alarm", "id", "+106751991167301d", "x"}, {}, "malformed relative time"},
        Rejection{"time_beyond_year_9999", {"new-alarm", "id", "+3000000d", "x"}, {}, "too far in the future"},
        Rejection{"id_empty", {"new-alarm", "", "+1h", "x"}, {}, "alarm id is empty"},
        Rejection{"id_dot", {"new-alarm", ".", "+1h", "x"}, {}, "starts with \".\""},
        Rejection{"id_dot_dot", {"new-alarm", "..", "+1h", "x"}, {}, "starts with \".\""},
        Rejection{"id_slash", {"new-alarm", "../escape", "+1h", "x"}, {}, "alarm id"},
        Rejection{"id_inner_slash", {"new-alarm", "a/b", "+1h", "x"}, {}, "path separator"},
        Rejection{"id_backslash", {"new-alarm", "a\\..\\..\\b", "+1h", "x"}, {}, "path separator"},
        Rejection{"id_drive", {"new-alarm", "C:evil", "+1h", "x"}, {}, "colon"},
        Rejection{"id_control", {"new-alarm", "a\nb", "+1h", "x"}, {}, "\"a\\x0ab\" contains a control character"},
        Rejection{"id_device", {"new-alarm", "nul", "+1h", "x"}, {}, "device name"},
        Rejection{"id_too_long", {"new-alarm", kLongId, "+1h", "x"}, {}, "longer than 128 bytes"},
        Rejection{"id_not_utf8", {"new-alarm", "a\xff", "+1h", "x"}, {}, "not valid UTF-8"},
        Rejection{"mangled_git", {"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/gsd-plan-phase 19"}, {},
                  "MSYS-mangled body \"C:/Program Files/Git/gsd-plan-phase 19\""},
        Rejection{"mangled_second_word", {"new-alarm", "test-id", "+1h", "call", "d:/msys64/home/x"}, {},
                  "MSYS-mangled"},
        Rejection{"mangled_hint", {"new-alarm", "test-id", "+1h", "e:/program files (x86)/git/usr"}, {},
                  "hint: pass the body on standard input or with --message-file"}),
    [](const ::testing::TestParamInfo<Rejection>& info) { return std::string(info.param.label); });

TEST_F(AlarmTest, SptHomeUnsetEmptyOrNotADirectoryIsRejected) {
    ASSERT_TRUE(platform::write_file(in_root("plain-file"), "x"));
    const std::vector<std::pair<std::optional<std::string>, std::string>> homes = {
        {std::nullopt, "SPT_HOME is unset or empty"},
        {std::string(), "SPT_HOME is unset or empty"},
        {in_root("plain-file"), "is not an existing directory"},
        {in_root("missing"), "is not an existing directory"},
    };
    for (const auto& [home, reason] : homes) {
        spt_home_override_ = home;
        const std::set<std::string> before = tree_of(root());
        pelk::Outcome o = run({"new-alarm", "test-id", "+1h"}, "body");
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(o.stderr_text.rfind("NEW-ALARM-INVALID: ", 0), 0u) << o.stderr_text;
        EXPECT_NE(o.stderr_text.find(reason), std::string::npos) << o.stderr_text;
        EXPECT_EQ(tree_of(root()), before);
        EXPECT_EQ(stdin_reads_, 0) << "standard input is read only once everything else is valid";
    }
}

TEST_F(AlarmTest, StandardInputErrorIsAFailureNotASchedule) {
    pelk::Inputs inputs;
    inputs.spt_home = spt_home_;
    inputs.now_unix_seconds = kNow;
    inputs.read_stdin = []() -> platform::Result<std::string> {
        return platform::Error::custom(platform::ErrorKind::BrokenPipe, "pipe went away");
    };
    pelk::Outcome o = pelk::run({"new-alarm", "test-id", "+1h"}, inputs);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-FAILED: cannot read standard input: pipe went away (kind BrokenPipe)\n");
    EXPECT_EQ(tree_of(root()), (std::set<std::string>{"home", "home/spt"}));
}

// --- the pieces ------------------------------------------------------------

TEST(RelativeTime, AcceptsDigitsWithUnit) {
    const std::vector<std::pair<std::string, std::int64_t>> good = {
        {"+0s", 0},       {"+1s", 1},         {"+1m", 60},
        {"+1h", 3600},    {"+1d", 86400},     {"+007m", 420},
        {"+9223372036854775807s", 9223372036854775807},
        {"+106751991167300d", 106751991167300LL * 86400},
    };
    for (const auto& [text, seconds] : good) {
        EXPECT_EQ(pelk::parse_relative_time(text), std::optional<std::int64_t>(seconds)) << text;
    }
}

TEST(RelativeTime, RejectsMalformedAndOverflow) {
    for (const char* text : {"", "+", "+s", "1h", "++1h", "+-1h", "+1", "+1H", "+1x", "+1.5h", "+ 1h", "+1 h",
                             "+1hh", "+1h ", "+１h", "+9223372036854775808s", "+153722867280912931m",
                             "+99999999999999999999999d"}) {
        EXPECT_EQ(pelk::parse_relative_time(text), std::nullopt) << text;
    }
}

TEST(AlarmId, AcceptsOrdinaryNames) {
    for (const char* id : {"test-id", "a", "a.b", "a..b", "Zahnarzt_2024", "r\xc3\xa9union", "console", "nul-check",
                           "COM10"}) {
        EXPECT_EQ(pelk::id_problem(id), std::nullopt) << id;
    }
    EXPECT_EQ(pelk::id_problem(std::string(pelk::kMaxIdLength, 'x')), std::nullopt);
}

TEST(AlarmId, RejectsNamesThatLeaveTheFolder) {
    for (const std::string& id : std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "/abs", "a\\b", "C:", "c:x", "x:stream",
                                 std::string("a\0b", 3), "tab\there", "del\x7f", "CON", "con.txt", "Aux ",
                                 "lpt1", "com9.alarm", "a*b", "a?b", "a|b", "a<b", "a>b", "a\"b", "\xc0\xaf"}) {
        EXPECT_NE(pelk::id_problem(id), std::nullopt) << id;
    }
}

TEST(MsysMangled, RecognisesInstallationPrefixes) {
    for (const char* word : {"C:/Program Files/Git/gsd-plan-phase 19", "c:/program files/git/x",
                             "D:/Program Files (x86)/Git/usr/bin", "C:/msys64/home", "z:/MSYS32/x",
                             "C:/Program Files/Git/"}) {
        EXPECT_TRUE(pelk::is_msys_mangled(word)) << word;
    }
    for (const char* word : {"gsd-plan-phase 19", "/gsd-plan-phase", "C:/Program Files/Gitlab/x",
                             "C:\\Program Files\\Git\\x", "CC:/msys64/x", "1:/msys64/x", "C:/Program Files/Git",
                             "see C:/msys64/x", "C:/msys64"}) {
        EXPECT_FALSE(pelk::is_msys_mangled(word)) << word;
    }
}

TEST(FormatUtc, CalendarEdges) {
    EXPECT_EQ(pelk::format_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(pelk::format_utc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(pelk::format_utc(4107542399), "2100-02-28T23:59:59Z");
    EXPECT_EQ(pelk::format_utc(pelk::kLatestDueTime), "9999-12-31T23:59:59Z");
}

}  // namespace
