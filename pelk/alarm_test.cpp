/*
 * Drives the new-alarm command end to end through pelk::run, with every outside input supplied by
 * the AlarmTest fixture: a fresh scratch directory holding SPT_HOME, the fixed clock kNow, the
 * fixed temporary tag kTag and a scripted standard input that counts its reads. Scheduling tests
 * compare the stored file byte for byte against expected_file and the whole scratch tree against
 * tree_of, so a leftover temporary file or anything written beside SPT_HOME shows up as a
 * difference. Parameterised suites run each rejection and each body source at the size limit.
 * Plain TESTs call the exposed pieces and run_guarded directly.
 */
#include "pelk/alarm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// 2024-03-01T12:00:00Z
constexpr std::int64_t kNow = 1709294400;

// Every path below `root`, relative to it, with '/' between components.
std::set<std::string> tree_of(const std::string& root) {
    // A set, so comparisons ignore the iteration order; directories are entries too, which is why
    // expected trees list "home" and "home/spt" as well as files.
    std::set<std::string> entries;
    // The iterator does not descend into directory symbolic links by default, so a link shows up
    // as one entry and not the folder it points to.
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(root))) {
        // generic_string puts '/' between components on every platform, so the expected sets can
        // be written once.
        entries.insert(fs::relative(entry.path(), fs::u8path(root)).generic_string());
    }
    return entries;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The next search starts after the inserted text, so a replacement containing `from` is not
    // rescanned: replacing a backslash with two backslashes in "a\b" finds it at 1, writes two,
    // resumes at 3 and stops.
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
        // A new scratch directory per test; dir_ is an optional only because TempDir is made here
        // and not in the constructor.
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        ASSERT_TRUE(made) << made.error().diagnostic();
        dir_.emplace(std::move(made.value()));
        // SPT_HOME sits two levels below the root, so a file written next to it or one level above
        // still lands inside root() and is caught by tree_of(root()).
        spt_home_ = platform::join_path(platform::join_path(root(), "home"), "spt");
        // Only SPT_HOME is made; the alarms folder below it is left for the command to create, as
        // the expected trees show.
        ASSERT_TRUE(platform::create_dir_all(spt_home_));
    }

    const std::string& root() const { return dir_->path(); }
    std::string in_root(std::string_view leaf) const { return platform::join_path(root(), leaf); }
    // Mirrors the final location SPT_HOME/alarms/ID.alarm, for reading back what a run stored.
    std::string alarm_path(std::string_view id) const {
        return platform::join_path(platform::join_path(spt_home_, "alarms"), std::string(id) + ".alarm");
    }

    // Runs with `{root}` in the arguments replaced by the scratch directory.
    pelk::Outcome run(std::vector<std::string> args, std::optional<std::string> stdin_bytes = std::nullopt) {
        // Lets cases name files in the scratch directory, whose path is only known at run time.
        for (std::string& a : args) a = replace_all(a, "{root}", root());
        pelk::Inputs inputs;
        // An outer nullopt in spt_home_override_ means the prepared SPT_HOME; a set outer with an
        // inner nullopt passes SPT_HOME as unset.
        inputs.spt_home = spt_home_override_ ? *spt_home_override_ : std::optional<std::string>(spt_home_);
        inputs.now_unix_seconds = kNow;
        inputs.temp_tag = kTag;
        // The lambda keeps its own copy of the bytes, counts each call, records the limit asked
        // for and returns at most max_bytes of them, like a bounded read; no bytes given reads as
        // empty input.
        inputs.read_stdin = [this, stdin_bytes](std::size_t max_bytes) -> platform::Result<std::string> {
            ++stdin_reads_;
            stdin_limit_ = max_bytes;
            return stdin_bytes.value_or("").substr(0, max_bytes);
        };
        // An override replaces the whole lambda, so stdin_reads_ stays at zero for tests that set
        // one.
        if (read_stdin_override_) inputs.read_stdin = read_stdin_override_;
        return pelk::run(args, inputs);
    }

    std::string alarms_dir() const { return platform::join_path(spt_home_, "alarms"); }
    std::string in_alarms(std::string_view leaf) const { return platform::join_path(alarms_dir(), leaf); }

    // Twelve letters and digits, kTempTagLength, so the temporary name matches the sweep pattern
    // and tests can predict it.
    static constexpr const char* kTag = "T3stT3stT3st";

    std::optional<platform::TempDir> dir_;
    std::string spt_home_;
    // Optional of optional so that "not overridden" and "overridden to unset" stay distinct.
    std::optional<std::optional<std::string>> spt_home_override_;
    std::function<platform::Result<std::string>(std::size_t)> read_stdin_override_;
    // Cumulative across runs within one test, so a zero after several runs proves none of them
    // read standard input.
    int stdin_reads_ = 0;
    std::size_t stdin_limit_ = 0;
};

std::string expected_file(std::string_view id, std::string_view due, std::string_view due_unix,
                          std::string_view body) {
    // Header lines, one empty line, then the body exactly as given, with no line feed added after
    // it; id "x" with body "from file" ends "due-unix 1709294401\n\nfrom file".
    return "pelk-alarm 1\nid " + std::string(id) + "\ndue " + std::string(due) + "\ndue-unix " +
           std::string(due_unix) + "\n\n" + std::string(body);
}

// --- scheduling -----------------------------------------------------------

TEST_F(AlarmTest, StdinBodyIsStoredByteForByte) {
    // The explicit length keeps the NUL byte and the bytes after it, which the constructor from a
    // C string would cut off.
    const std::string body("stdin reminder body\r\n\xff\xfe\x00tail", 27);
    // One hour after kNow is 1709294400 + 3600 = 1709298000, the due-unix value checked below.
    pelk::Outcome o = run({"new-alarm", "test-id", "+1h"}, body);
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-SCHEDULED id=test-id due=2024-03-01T13:00:00Z\n");
    EXPECT_EQ(o.stdout_text, "");
    // Exactly one read: the body is taken from standard input once and not retried.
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
    // A lead byte followed by '(' and a lone continuation byte: invalid UTF-8 that must still be
    // stored unchanged.
    const std::string body = "reminder from file\n\xc3\x28\x80\n";
    ASSERT_TRUE(platform::write_file(in_root("msg.txt"), body));
    // 90 minutes is 5400 seconds, giving 1709299800; standard input is offered but must not be
    // read when a message file is named.
    pelk::Outcome o = run({"new-alarm", "test-id", "+90m", "--message-file", "{root}/msg.txt"}, "unused stdin");
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(stdin_reads_, 0);
    platform::Result<std::string> stored = platform::read_file(alarm_path("test-id"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored.value(), expected_file("test-id", "2024-03-01T13:30:00Z", "1709299800", body));
}

TEST_F(AlarmTest, MessageFileOptionWithEqualsSign) {
    ASSERT_TRUE(platform::write_file(in_root("msg.txt"), "from file"));
    // The option comes before ID and WHEN and uses the "=" form, so options are taken from
    // anywhere on the line.
    pelk::Outcome o = run({"new-alarm", "--message-file={root}/msg.txt", "x", "+1s"});
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(platform::read_file(alarm_path("x")).value(),
              expected_file("x", "2024-03-01T12:00:01Z", "1709294401", "from file"));
}

TEST_F(AlarmTest, PositionalWordsAreJoinedBySingleSpaces) {
    // After "--", "-out" is a body word and not an option; words are joined with one space while
    // the double space inside a word is kept; 2 days is 172800 seconds, giving 1709467200.
    pelk::Outcome o = run({"new-alarm", "test-id", "+2d", "--", "take", "the  bins", "-out"}, "unused");
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(stdin_reads_, 0);
    EXPECT_EQ(platform::read_file(alarm_path("test-id")).value(),
              expected_file("test-id", "2024-03-03T12:00:00Z", "1709467200", "take the  bins -out"));
}

TEST_F(AlarmTest, PositionalWordsWithoutDoubleDash) {
    // "+0s" is accepted and makes the due time equal to now.
    pelk::Outcome o = run({"new-alarm", "water-plants", "+0s", "water", "the", "plants"});
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-SCHEDULED id=water-plants due=2024-03-01T12:00:00Z\n");
    EXPECT_EQ(platform::read_file(alarm_path("water-plants")).value(),
              expected_file("water-plants", "2024-03-01T12:00:00Z", "1709294400", "water the plants"));
}

TEST_F(AlarmTest, ExistingAlarmIsNeitherReplacedNorDuplicated) {
    ASSERT_EQ(run({"new-alarm", "test-id", "+1h", "first"}).exit_code, 0);
    pelk::Outcome o = run({"new-alarm", "test-id", "+2h", "second"});
    // A duplicate id is a usage problem (exit 2), not a file-system failure.
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-INVALID: alarm \"test-id\" already exists\n");
    EXPECT_EQ(platform::read_file(alarm_path("test-id")).value(),
              expected_file("test-id", "2024-03-01T13:00:00Z", "1709298000", "first"));
    // The refused run also leaves no temporary file behind.
    EXPECT_EQ(tree_of(platform::join_path(spt_home_, "alarms")), (std::set<std::string>{"test-id.alarm"}));
}

TEST_F(AlarmTest, HelpGoesToStandardOutput) {
    pelk::Outcome o = run({"new-alarm", "--help"});
    EXPECT_EQ(o.exit_code, 0);
    // rfind with position 0 checks only for a match at the start, which reads as "starts with".
    EXPECT_EQ(o.stdout_text.rfind(pelk::kUsageLine, 0), 0u);
    EXPECT_EQ(o.stderr_text, "");
}

// --- rejections -------------------------------------------------------------

struct Rejection {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> stdin_bytes;
    // The reason only has to appear somewhere, so cases can pin a short fragment of the message.
    std::string reason;  // expected somewhere after the marker
    bool usage = false;  // whether the usage line follows
};

class RejectionTest : public AlarmTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(RejectionTest, RejectsWithMarkerAndLeavesNothingBehind) {
    const Rejection& r = GetParam();
    // Both files exist before the snapshot, so cases can refer to them and the comparison
    // afterwards includes them.
    ASSERT_TRUE(platform::write_file(in_root("msg.txt"), "file body"));
    // Only spaces, tabs and line ends: a body made of white space counts as empty.
    ASSERT_TRUE(platform::write_file(in_root("blank.txt"), " \r\n\t\n"));
    const std::set<std::string> before = tree_of(root());

    pelk::Outcome o = run(r.args, r.stdin_bytes);

    EXPECT_EQ(o.exit_code, 2) << o.stderr_text;
    EXPECT_EQ(o.stderr_text.rfind("NEW-ALARM-INVALID: ", 0), 0u) << o.stderr_text;
    EXPECT_NE(o.stderr_text.find(r.reason), std::string::npos) << o.stderr_text;
    const std::string usage(pelk::kUsageLine);
    // An "ends with" test done by hand: the usage line must be the last thing written, not merely
    // present.
    const bool ends_with_usage = o.stderr_text.size() >= usage.size() &&
                                 o.stderr_text.compare(o.stderr_text.size() - usage.size(), usage.size(), usage) == 0;
    EXPECT_EQ(ends_with_usage, r.usage) << o.stderr_text;
    EXPECT_EQ(o.stdout_text, "");
    EXPECT_FALSE(o.alarm_path.has_value());
    // An unchanged tree means a refusal creates neither the alarms folder nor a temporary file.
    EXPECT_EQ(tree_of(root()), before);
}

// One byte longer than kMaxIdLength, so the 128-byte limit itself is exercised.
const std::string kLongId(pelk::kMaxIdLength + 1, 'a');

// The usage line follows only for command-line shape errors (subcommand, options, missing ID or
// WHEN). Overflow edges: 9223372036854775808 is one more than the largest int64; 106751991167301
// days times 86400 passes it while 106751991167300 days still fits; 3000000 days is 259200000000
// seconds, which added to kNow passes kLatestDueTime (253402300799). For "../escape" the leading
// dot is caught before the slash, hence only "alarm id".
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

// SPT_HOME is checked before the body is read, so a bad home never consumes standard input.
TEST_F(AlarmTest, SptHomeUnsetEmptyOrNotADirectoryIsRejected) {
    ASSERT_TRUE(platform::write_file(in_root("plain-file"), "x"));
    const std::vector<std::pair<std::optional<std::string>, std::string>> homes = {
        {std::nullopt, "SPT_HOME is unset or empty"},
        {std::string(), "SPT_HOME is unset or empty"},
        {in_root("plain-file"), "is not an existing directory"},
        {in_root("missing"), "is not an existing directory"},
    };
    for (const auto& [home, reason] : homes) {
        // Each iteration sets the override afresh, so one case does not carry over into the next.
        spt_home_override_ = home;
        const std::set<std::string> before = tree_of(root());
        pelk::Outcome o = run({"new-alarm", "test-id", "+1h"}, "body");
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(o.stderr_text.rfind("NEW-ALARM-INVALID: ", 0), 0u) << o.stderr_text;
        EXPECT_NE(o.stderr_text.find(reason), std::string::npos) << o.stderr_text;
        EXPECT_EQ(tree_of(root()), before);
        // stdin_reads_ is never reset inside the loop, so a zero here covers every home tried so
        // far.
        EXPECT_EQ(stdin_reads_, 0) << "standard input is read only once everything else is valid";
    }
}

TEST_F(AlarmTest, StandardInputErrorIsAFailureNotASchedule) {
    // Inputs are built by hand so the reader can fail; temp_tag stays empty because the run stops
    // before any file is named.
    pelk::Inputs inputs;
    inputs.spt_home = spt_home_;
    inputs.now_unix_seconds = kNow;
    inputs.read_stdin = [](std::size_t) -> platform::Result<std::string> {
        return platform::Error::custom(platform::ErrorKind::BrokenPipe, "pipe went away");
    };
    pelk::Outcome o = pelk::run({"new-alarm", "test-id", "+1h"}, inputs);
    EXPECT_EQ(o.exit_code, 1);
    // The error text and its kind are echoed after the "cannot read standard input" reason.
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-FAILED: cannot read standard input: pipe went away (kind BrokenPipe)\n");
    // No alarms folder appears, so the body is read before the folder is created.
    EXPECT_EQ(tree_of(root()), (std::set<std::string>{"home", "home/spt"}));
}

// --- body size ---------------------------------------------------------------

struct BodySource {
    const char* label;
    // Arguments after "new-alarm id +1h"; "{body}" in the message file.
    std::vector<std::string> extra;
    bool from_stdin;
};

class BodySizeTest : public AlarmTest, public ::testing::WithParamInterface<BodySource> {
protected:
    pelk::Outcome run_with_body(const std::string& body) {
        const BodySource& source = GetParam();
        std::vector<std::string> args = {"new-alarm", "id", "+1h"};
        // The words source: the whole body goes in as one positional word after "--", so word
        // joining adds nothing to its length.
        if (source.extra.empty() && !source.from_stdin) {
            args.push_back("--");
            args.push_back(body);  // one positional word
        }
        for (const std::string& a : source.extra) args.push_back(a);
        // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
        // returning void.
        if (!source.extra.empty()) {
            EXPECT_TRUE(platform::write_file(in_root("body.txt"), body));
        }
        // Other sources get no standard input bytes; if the command read it anyway it would see an
        // empty body.
        return run(args, source.from_stdin ? std::optional<std::string>(body) : std::nullopt);
    }
};

TEST_P(BodySizeTest, LimitIsAcceptedOneByteMoreIsRefused) {
    // Exactly kMaxBodyBytes is accepted from each source.
    const pelk::Outcome at_limit = run_with_body(std::string(pelk::kMaxBodyBytes, 'b'));
    EXPECT_EQ(at_limit.exit_code, 0) << at_limit.stderr_text;
    // Removing the alarm lets the second run reach the size check instead of stopping at "already
    // exists".
    ASSERT_TRUE(platform::remove_file(alarm_path("id")));

    // One byte more is refused with the exact message; 1048576 is 1 << 20.
    const pelk::Outcome above = run_with_body(std::string(pelk::kMaxBodyBytes + 1, 'b'));
    EXPECT_EQ(above.exit_code, 2);
    EXPECT_EQ(above.stderr_text, "NEW-ALARM-INVALID: body is larger than 1048576 bytes (1 MiB)\n");
    EXPECT_FALSE(platform::path_exists(alarm_path("id")));
}

INSTANTIATE_TEST_SUITE_P(Sources, BodySizeTest,
                         ::testing::Values(BodySource{"stdin", {}, true},
                                           BodySource{"message_file", {"--message-file", "{root}/body.txt"}, false},
                                           BodySource{"words", {}, false}),
                         [](const ::testing::TestParamInfo<BodySource>& info) { return std::string(info.param.label); });

TEST_F(AlarmTest, EndlessStandardInputIsReadOnlyOnePastTheLimit) {
    std::size_t asked = 0;
    // A source that never ends: it returns as many bytes as asked for, every time.
    read_stdin_override_ = [&asked](std::size_t max_bytes) -> platform::Result<std::string> {
        asked = max_bytes;
        return std::string(max_bytes, '\0');  // a source that never ends gives all it is asked for
    };
    const pelk::Outcome o = run({"new-alarm", "id", "+1h"});
    // The limit asked for is one past kMaxBodyBytes, so getting that many bytes back is how an
    // oversized body is recognised without reading further.
    EXPECT_EQ(asked, pelk::kMaxBodyBytes + 1);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.stderr_text.find("body is larger than"), std::string::npos) << o.stderr_text;
}

TEST_F(AlarmTest, EndlessMessageFileIsRefused) {
    // Skipped on systems without /dev/zero; there the file never ends and must be cut at the
    // limit, not read whole.
    if (!platform::path_exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
    const pelk::Outcome o = run({"new-alarm", "id", "+1h", "--message-file", "/dev/zero"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-INVALID: body is larger than 1048576 bytes (1 MiB)\n");
}

// --- the outermost boundary ------------------------------------------------

TEST(RunGuarded, EveryEndingCarriesAMarker) {
    struct Case {
        const char* label;
        std::function<int()> body;
        int status;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"returns", [] { return 2; }, 2, ""},
        {"out_of_memory", []() -> int { throw std::bad_alloc(); }, 1, "NEW-ALARM-FAILED: out of memory\n"},
        {"other_exception", []() -> int { throw std::runtime_error("odd\nNEW-ALARM-SCHEDULED"); }, 1,
         "NEW-ALARM-FAILED: internal error: odd\\x0aNEW-ALARM-SCHEDULED\n"},
        {"not_an_exception", []() -> int { throw 7; }, 1, "NEW-ALARM-FAILED: internal error\n"},
    };
    for (const Case& c : cases) {
        std::string written;
        // All lines written through write_err are collected to compare against the single expected
        // line.
        const int status = pelk::run_guarded(c.body, [&written](std::string_view line) { written += line; });
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(written, c.written) << c.label;
    }
}

// --- what messages echo -----------------------------------------------------

// Every line of a message starts with a marker or one of our own prefixes,
// and nothing in it is a control character or invalid UTF-8.
void expect_clean_message(const std::string& text, const std::string& label) {
    EXPECT_FALSE(text.empty()) << label;
    EXPECT_EQ(text.back(), '\n') << label;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // Every line must start with one of the four prefixes the command itself writes.
        const bool ours = line.rfind("NEW-ALARM-INVALID: ", 0) == 0 || line.rfind("NEW-ALARM-FAILED: ", 0) == 0 ||
                          line.rfind("usage: ", 0) == 0 || line.rfind("hint: ", 0) == 0;
        EXPECT_TRUE(ours) << label << ": line " << line;
        // escape_text also escapes backslash and double quote, so escaping just those two by hand
        // must give the same text; any other difference means a control character or an invalid
        // byte got through raw.
        EXPECT_EQ(pelk::escape_text(line), replace_all(replace_all(line, "\\", "\\\\"), "\"", "\\\""))
            << label << ": raw control or invalid bytes in " << line;
        start = end + 1;
    }
}

TEST_F(AlarmTest, EchoedValuesCannotForgeLinesOrSendControlSequences) {
    // Mixes a line feed followed by a forged marker, a carriage return, an escape sequence, an
    // invalid byte and a C1 control introducer, the escaped form of which is checked below.
    const std::string nasty = "x\nNEW-ALARM-SCHEDULED id=x\r\x1b[2J\xff\xc2\x9b";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::optional<std::string> spt_home;
    };
    // Each case puts the same value into a different place that a message echoes.
    const std::vector<Case> cases = {
        {"subcommand", {nasty}, {}},
        {"option", {"-" + nasty}, {}},
        {"option_in_new_alarm", {"new-alarm", "id", "+1h", "--" + nasty}, {}},
        {"id", {"new-alarm", nasty, "+1h", "x"}, {}},
        {"when", {"new-alarm", "id", nasty, "x"}, {}},
        {"spt_home", {"new-alarm", "id", "+1h", "x"}, in_root(nasty)},
        {"message_file", {"new-alarm", "id", "+1h", "--message-file", "/no/such/" + nasty}, {}},
        {"mangled_word", {"new-alarm", "id", "+1h", "C:/msys64/" + nasty}, {}},
    };
    for (const Case& c : cases) {
        // Reset first, so the spt_home case does not leave its home in place for the cases after
        // it.
        spt_home_override_.reset();
        if (c.spt_home) spt_home_override_ = c.spt_home;
        const pelk::Outcome o = run(c.args, "body");
        EXPECT_NE(o.exit_code, 0) << c.label;
        expect_clean_message(o.stderr_text, c.label);
        // The value is still there to read, escaped.
        EXPECT_NE(o.stderr_text.find("x\\x0aNEW-ALARM-SCHEDULED id=x\\x0d\\x1b[2J\\xff\\u{9b}"), std::string::npos)
            << c.label << ": " << o.stderr_text;
    }
}

TEST_F(AlarmTest, ScheduledLineEchoesTheIdEscaped) {
    // Bidirectional controls are valid in an id but must not reorder the line.
    const pelk::Outcome o = run({"new-alarm", "r\xc3\xa9union\xe2\x80\xae", "+1h", "x"});
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    EXPECT_EQ(o.stderr_text, "NEW-ALARM-SCHEDULED id=r\xc3\xa9union\\u{202e} due=2024-03-01T13:00:00Z\n");
}

// --- the alarm folder -------------------------------------------------------

// Sets the modification time of `path` to `unix_seconds`.
void set_modified(const std::string& path, std::int64_t unix_seconds) {
    // Seconds are turned into the file clock through sys_seconds, since the file clock's epoch may
    // differ from the Unix epoch.
    const std::chrono::sys_seconds when{std::chrono::seconds(unix_seconds)};
    fs::last_write_time(fs::u8path(path), std::chrono::file_clock::from_sys(when));
}

// A directory symbolic link, or a skip where this system does not let us
// make one.
#define MAKE_DIRECTORY_LINK_OR_SKIP(target, link)                                   \
    do {                                                                            \
        std::error_code link_error;                                                 \
        fs::create_directory_symlink(fs::u8path(target), fs::u8path(link), link_error); \
        if (link_error) GTEST_SKIP() << "cannot create links: " << link_error.message(); \
    } while (false)

TEST_F(AlarmTest, LinkedAlarmFolderIsRefusedAndNothingIsWrittenThroughIt) {
    ASSERT_TRUE(platform::create_dir_all(in_root("outside")));
    // Once to an existing folder and once to a missing one, so a dangling link is refused as well.
    for (const std::string& target : {in_root("outside"), in_root("missing")}) {
        MAKE_DIRECTORY_LINK_OR_SKIP(target, alarms_dir());
        const pelk::Outcome o = run({"new-alarm", "id", "+1h", "body"});
        // A linked alarms folder is a failure (exit 1), not invalid input.
        EXPECT_EQ(o.exit_code, 1) << target;
        EXPECT_EQ(o.stderr_text, "NEW-ALARM-FAILED: the alarm folder \"" + pelk::escape_text(alarms_dir()) +
                                     "\" is a symbolic link or junction; refusing to write through it\n");
        // Nothing reached the folder the link points to, and no missing target was created.
        EXPECT_TRUE(fs::is_empty(fs::u8path(in_root("outside"))));
        EXPECT_FALSE(platform::path_exists(in_root("missing")));
        // fs::remove deletes the link itself, not its target, so the next iteration can create a
        // new link at the same name.
        fs::remove(fs::u8path(alarms_dir()));
    }
}

TEST_F(AlarmTest, StaleTemporaryFilesOfOurPatternAreSwept) {
    ASSERT_TRUE(platform::create_dir_all(alarms_dir()));
    // Exactly kStaleTempSeconds old, the edge that already counts as a leftover.
    const std::int64_t stale = kNow - pelk::kStaleTempSeconds;
    struct Leftover {
        std::string name;
        std::int64_t modified;
        bool swept;
    };
    // The id part between the leading "." and ".alarm." must itself be a valid id, so "..x" (id
    // ".x") and ".CON" are kept; names without the leading dot, with a trailing suffix, or with a
    // tag that is short or holds a '-' are kept; so are files modified after the stale edge.
    const std::vector<Leftover> leftovers = {
        {".old.alarm.AbCdEfGh1234.tmp", kNow - 86400, true},
        {".just-stale.alarm.AbCdEfGh1234.tmp", stale, true},
        {".a.alarm.b.alarm.0123456789ab.tmp", stale, true},  // an id that holds ".alarm." itself
        {".recent.alarm.AbCdEfGh1234.tmp", stale + 1, false},  // its writer may still be at work
        {".future.alarm.AbCdEfGh1234.tmp", kNow + 3600, false},
        {".short.alarm.AbCdEfGh123.tmp", stale, false},         // tag one character short
        {".odd.alarm.AbCdEfGh12-4.tmp", stale, false},          // not a letter or digit
        {".x.alarm.AbCdEfGh1234.tmp.bak", stale, false},
        {"..x.alarm.AbCdEfGh1234.tmp", stale, false},           // the id part is not a valid id
        {".CON.alarm.AbCdEfGh1234.tmp", stale, false},
        {"notes.alarm.AbCdEfGh1234.tmp", stale, false},
        {"kept.alarm", stale, false},
    };
    for (const Leftover& l : leftovers) {
        // Each file is written and then dated, since writing sets the modification time to now.
        ASSERT_TRUE(platform::write_file(in_alarms(l.name), "partial"));
        set_modified(in_alarms(l.name), l.modified);
    }
    // A directory of the pattern is not ours to remove. (Some systems do not
    // let a directory's time be set; it then only shows up as recent.)
    ASSERT_TRUE(platform::create_dir_all(in_alarms(".dir.alarm.AbCdEfGh1234.tmp")));
    // The error_code overload, so a system that cannot date a directory does not throw; the
    // directory then stays recent and is kept anyway.
    std::error_code dated;
    fs::last_write_time(fs::u8path(in_alarms(".dir.alarm.AbCdEfGh1234.tmp")),
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(stale))), dated);

    // Sweeping happens during an ordinary successful run; no separate call exists for it.
    const pelk::Outcome o = run({"new-alarm", "new", "+1h", "body"});
    ASSERT_EQ(o.exit_code, 0) << o.stderr_text;
    // A swept file is gone and every kept file is still there.
    for (const Leftover& l : leftovers) EXPECT_EQ(platform::path_exists(in_alarms(l.name)), !l.swept) << l.name;
    EXPECT_TRUE(platform::is_directory(in_alarms(".dir.alarm.AbCdEfGh1234.tmp")));
    EXPECT_TRUE(platform::is_regular_file(alarm_path("new")));
}

TEST_F(AlarmTest, SomethingAtTheTemporaryNameIsNeitherFollowedNorReplaced) {
    ASSERT_TRUE(platform::create_dir_all(alarms_dir()));
    // The name this run will use, since the fixture always passes kTag as the temporary tag.
    const std::string temp = in_alarms(std::string(".id.alarm.") + kTag + ".tmp");
    ASSERT_TRUE(platform::write_file(in_root("victim"), "precious"));
    // Freshly written, so it is too recent for the sweep to remove before the write is tried.
    ASSERT_TRUE(platform::write_file(temp, "someone else's"));
    std::vector<std::string> expected_left = {"someone else's"};

    pelk::Outcome o = run({"new-alarm", "id", "+1h", "body"});
    // The temporary file is created new, so an existing file at that name makes the write fail
    // instead of being reused.
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.stderr_text.rfind("NEW-ALARM-FAILED: cannot write the alarm: ", 0), 0u) << o.stderr_text;
    EXPECT_EQ(platform::read_file(temp).value(), "someone else's");
    EXPECT_FALSE(platform::path_exists(alarm_path("id")));

    // A link there is not followed either.
    ASSERT_TRUE(platform::remove_file(temp));
    std::error_code link_error;
    // Now a link to a file outside SPT_HOME sits at the temporary name.
    fs::create_symlink(fs::u8path(in_root("victim")), fs::u8path(temp), link_error);
    if (link_error) GTEST_SKIP() << "cannot create links: " << link_error.message();
    o = run({"new-alarm", "id", "+1h", "body"});
    EXPECT_EQ(o.exit_code, 1) << o.stderr_text;
    // The file the link points to is unchanged, and the link itself is still in place.
    EXPECT_EQ(platform::read_file(in_root("victim")).value(), "precious");
    EXPECT_TRUE(platform::is_symlink(temp));
    EXPECT_FALSE(platform::path_exists(alarm_path("id")));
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
    // Among the rejects: a fullwidth digit, an upper-case unit, spaces, a fraction, and
    // 153722867280912931 minutes, one more than the largest count whose seconds fit in int64.
    for (const char* text : {"", "+", "+s", "1h", "++1h", "+-1h", "+1", "+1H", "+1x", "+1.5h", "+ 1h", "+1 h",
                             "+1hh", "+1h ", "+１h", "+9223372036854775808s", "+153722867280912931m",
                             "+99999999999999999999999d"}) {
        EXPECT_EQ(pelk::parse_relative_time(text), std::nullopt) << text;
    }
}

TEST(AlarmId, AcceptsOrdinaryNames) {
    // "console", "nul-check" and "COM10" only begin like device names, so they are ordinary ids.
    for (const char* id : {"test-id", "a", "a.b", "a..b", "Zahnarzt_2024", "r\xc3\xa9union", "console", "nul-check",
                           "COM10"}) {
        EXPECT_EQ(pelk::id_problem(id), std::nullopt) << id;
    }
    // Exactly kMaxIdLength bytes is still accepted.
    EXPECT_EQ(pelk::id_problem(std::string(pelk::kMaxIdLength, 'x')), std::nullopt);
}

TEST(AlarmId, RejectsNamesThatLeaveTheFolder) {
    // The list holds an embedded NUL given with an explicit length, a trailing space after a
    // device name and an overlong UTF-8 encoding.
    for (const std::string& id : std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "/abs", "a\\b", "C:", "c:x", "x:stream",
                                 std::string("a\0b", 3), "tab\there", "del\x7f", "CON", "con.txt", "Aux ",
                                 "lpt1", "com9.alarm", "a*b", "a?b", "a|b", "a<b", "a>b", "a\"b", "\xc0\xaf"}) {
        EXPECT_NE(pelk::id_problem(id), std::nullopt) << id;
    }
}

TEST(AlarmId, WindowsDeviceNames) {
    struct Case {
        std::string id;
        bool device;
    };
    // Superscript digits one to three count after COM and LPT, but not superscript four, a degree
    // sign or two superscripts; COM0 is a device while COM10 is not; a suffix after "." or spaces
    // still counts, but extra characters do not.
    const std::vector<Case> cases = {
        {"CONIN$", true},           {"conout$", true},          {"Clock$", true},
        {"CONIN$.txt", true},       {"CLOCK$ .alarm", true},    {"COM\xc2\xb9", true},
        {"com\xc2\xb2", true},      {"LPT\xc2\xb3", true},      {"lpt\xc2\xb9.txt", true},
        {"COM\xc2\xb3 ", true},     {"COM0", true},             {"lpt9.x", true},
        {"CONIN", false},           {"CONOUT", false},          {"CLOCK", false},
        {"CLOCK$$", false},         {"xCONIN$", false},         {"COM", false},
        {"COM\xc2\xb9\xc2\xb2", false}, {"COM\xe2\x81\xb4", false},  // superscript four is no device
        {"LPT\xc2\xb0", false},     {"COM10", false},           {"CONIN$x", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> problem = pelk::id_problem(c.id);
        if (c.device) {
            ASSERT_TRUE(problem.has_value()) << c.id;
            EXPECT_NE(problem->find("is a device name on Windows"), std::string::npos) << *problem;
        } else {
            EXPECT_EQ(problem, std::nullopt) << c.id;
        }
    }
}

TEST(AlarmId, C1ControlCharactersAreControlCharacters) {
    // The literal is split so that 'b' is not taken into the greedy hex escape before it.
    const std::optional<std::string> problem = pelk::id_problem("a\xc2\x9b" "b");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "alarm id \"a\\u{9b}b\" contains a control character");
}

TEST(EscapeText, ControlsAndInvalidBytesBecomeEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"r\xc3\xa9union \xe2\x82\xac \xf0\x9f\x98\x80", "r\xc3\xa9union \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\nb", "a\\x0ab"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc3\x28", "\\xc3("},                // a lead byte without its continuation
        {"\xe2\x82", "\\xe2\\x82"},            // cut short at the end
        {"\xc0\xaf", "\\xc0\\xaf"},            // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},    // surrogate
        {"\xc2\x85next", "\\u{85}next"},       // C1 next-line
        {"\xc2\x9b" "2J", "\\u{9b}2J"},         // C1 control sequence introducer
        {"a\xe2\x80\xa8" "b", "a\\u{2028}b"},   // line separator
        {"\xe2\x80\xae" "txt.exe", "\\u{202e}txt.exe"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        {"back\\slash \"quote\"", "back\\\\slash \\\"quote\\\""},
        {"\\x1b", "\\\\x1b"},                   // typed text never looks like an escape
    };
    // The failure message streams the expected, already escaped form, so it prints readably.
    for (const auto& [text, escaped] : cases) EXPECT_EQ(pelk::escape_text(text), escaped) << escaped;
}

TEST(MsysMangled, RecognisesInstallationPrefixes) {
    // A trailing slash after the installation folder is required, and the drive is one letter in
    // either case.
    for (const char* word : {"C:/Program Files/Git/gsd-plan-phase 19", "c:/program files/git/x",
                             "D:/Program Files (x86)/Git/usr/bin", "C:/msys64/home", "z:/MSYS32/x",
                             "C:/Program Files/Git/"}) {
        EXPECT_TRUE(pelk::is_msys_mangled(word)) << word;
    }
    // Not matched: backslashes, a longer folder name such as "Gitlab", a prefix not at the start,
    // two-letter or digit drives, and the folder name without its trailing slash.
    for (const char* word : {"gsd-plan-phase 19", "/gsd-plan-phase", "C:/Program Files/Gitlab/x",
                             "C:\\Program Files\\Git\\x", "CC:/msys64/x", "1:/msys64/x", "C:/Program Files/Git",
                             "see C:/msys64/x", "C:/msys64"}) {
        EXPECT_FALSE(pelk::is_msys_mangled(word)) << word;
    }
}

TEST(FormatUtc, CalendarEdges) {
    EXPECT_EQ(pelk::format_utc(0), "1970-01-01T00:00:00Z");
    // A leap day in a century year, and below the last second of February in a century year
    // without one.
    EXPECT_EQ(pelk::format_utc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(pelk::format_utc(4107542399), "2100-02-28T23:59:59Z");
    // The latest due time still formats with a four-digit year.
    EXPECT_EQ(pelk::format_utc(pelk::kLatestDueTime), "9999-12-31T23:59:59Z");
}

}  // namespace
