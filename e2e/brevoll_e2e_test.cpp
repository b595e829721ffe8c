// The intake suite `brevoll` run end to end against the built `pelk`: exact
// report bytes and exit statuses for runs, listings, help, filters, output
// sections, the log file, rejected command lines, the machine-readable
// formats (read back with independent parsers) and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/e2e_support.hpp"
#include "support/json_check.hpp"
#include "support/xml_check.hpp"
#include "build_paths.hpp"

namespace {

// Path of the built brevoll suite. Each of its cases runs the pelk tool, whose path
// TOOL_BIN_EXE_pelk replaces in two tests below.
const std::string kBrevoll = E2E_BREVOLL_PATH;

class Brevoll : public ::testing::Test {
protected:
    // Clears the runner variables before each test, so a run sees only the variables it passes.
    void SetUp() override { e2e::clear_runner_environment(); }
};

// The complete report of a passing run of all three cases, with names in sorted order. The serial
// run, the parallel run and the colourless run are all compared with it.
const std::string kAllPass =
    "\nrunning 3 tests\n"
    "test message_file_body_accepted ... ok\n"
    "test positional_mangled_body_rejected ... ok\n"
    "test stdin_body_accepted ... ok\n"
    "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n";

TEST_F(Brevoll, SerialRunPassesAllThreeCases) {
    // One thread fixes the line order, so the whole normalised report can be compared.
    e2e::Ran r = e2e::run(kBrevoll, {"--test-threads", "1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::normalise(r.out), kAllPass);
}

TEST_F(Brevoll, DefaultParallelRunWritesTheSameLinesInSomeOrder) {
    e2e::Ran r = e2e::run(kBrevoll, {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string out = e2e::normalise(r.out);
    // With several threads the result lines can come in any order, so both texts are split into
    // lines and sorted. kAllPass gives 8 lines, 3 of them empty, and the sorted lists must match
    // in count as well as content.
    std::vector<std::string> got, want;
    std::istringstream g(out), w(kAllPass);
    for (std::string l; std::getline(g, l);) got.push_back(l);
    for (std::string l; std::getline(w, l);) want.push_back(l);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << out;
}

TEST_F(Brevoll, TerseRun) {
    // -q selects the terse format: one dot per passing case, so three dots on one line.
    e2e::Ran r = e2e::run(kBrevoll, {"-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 3 tests\n"
              "...\n"
              "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n");
}

TEST_F(Brevoll, ListingShowsTheThreeTestsInTableOrder) {
    e2e::Ran r = e2e::run(kBrevoll, {"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "message_file_body_accepted: test\n"
              "positional_mangled_body_rejected: test\n"
              "stdin_body_accepted: test\n"
              "\n"
              "3 tests, 0 benchmarks\n");
    // A terse listing with the filter stdin prints only the matching name, without the blank line
    // and the count line.
    e2e::Ran terse = e2e::run(kBrevoll, {"--list", "-q", "stdin"});
    EXPECT_EQ(terse.out, "stdin_body_accepted: test\n");
}

TEST_F(Brevoll, HelpPrintsUsageAndRunsNothing) {
    // --help wins over the --list given with it: usage text only, no listing and no run.
    e2e::Ran r = e2e::run(kBrevoll, {"--help", "--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with "Usage: ".
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" [OPTIONS] [FILTERS...]\n\nOptions:\n        --include-ignored \n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\nrunning 3 tests\n"), std::string::npos);
    EXPECT_EQ(r.out.find(": test\n"), std::string::npos);
}

TEST_F(Brevoll, FiltersExactAndSkip) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> tests;  // expected result lines
        int filtered;
    };
    // --exact stdin compares whole names and selects nothing, so 3 are filtered out. stdin and
    // message are alternative filters: 2 selected, 1 filtered out. -- turns --list into a filter
    // that matches no name, so a run of 0 tests follows instead of a listing.
    const std::vector<Row> rows = {
        {{"body"}, {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}, 0},
        {{"--exact", "stdin"}, {}, 3},
        {{"--exact", "stdin_body_accepted"}, {"stdin_body_accepted"}, 2},
        {{"stdin", "message"}, {"message_file_body_accepted", "stdin_body_accepted"}, 1},
        {{"--skip", "stdin", "--skip", "positional"}, {"message_file_body_accepted"}, 2},
        {{"--", "--list"}, {}, 3},
    };
    for (const Row& row : rows) {
        // Each row's arguments follow --test-threads 1, so the result lines come in name order.
        std::vector<std::string> args = {"--test-threads", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        e2e::Ran r = e2e::run(kBrevoll, args);
        // The header says "1 test" for exactly one selected case and "tests" otherwise, including
        // for 0.
        std::string expected = "\nrunning " + std::to_string(row.tests.size()) +
                               (row.tests.size() == 1 ? " test\n" : " tests\n");
        for (const std::string& t : row.tests) expected += "test " + t + " ... ok\n";
        expected += "\ntest result: ok. " + std::to_string(row.tests.size()) + " passed; 0 failed; 0 ignored; " +
                    "0 measured; " + std::to_string(row.filtered) + " filtered out; finished in <T>s\n\n";
        EXPECT_EQ(e2e::normalise(r.out), expected) << row.args.front();
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Brevoll, ShowOutputListsTheSuccessesWithoutBlocks) {
    // All cases pass and none prints, so the first successes heading is followed straight by the
    // list heading, with no per-test stdout blocks between them.
    e2e::Ran r = e2e::run(kBrevoll, {"--show-output", "--test-threads", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 3 tests\n"
              "test message_file_body_accepted ... ok\n"
              "test positional_mangled_body_rejected ... ok\n"
              "test stdin_body_accepted ... ok\n"
              "\nsuccesses:\n"
              "\nsuccesses:\n"
              "    message_file_body_accepted\n"
              "    positional_mangled_body_rejected\n"
              "    stdin_body_accepted\n"
              "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n");
}

TEST_F(Brevoll, LogFileGetsOneLinePerTestAndTheWarningHasNoLineBreak) {
    platform::Result<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    const std::string log = platform::join_path(dir.value().path(), "run.log");
    e2e::Ran r = e2e::run(kBrevoll, {"--logfile", log, "--test-threads", "1"});
    EXPECT_EQ(r.status, 0);
    // The deprecation warning is written without a line break, so standard error is exactly this
    // text.
    EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
    platform::Result<std::string> text = platform::read_file(log);
    ASSERT_TRUE(text.is_ok());
    // The log holds one "ok name" line per case, in the same order as the serial report.
    EXPECT_EQ(text.value(),
              "ok message_file_body_accepted\nok positional_mangled_body_rejected\nok stdin_body_accepted\n");
}

TEST_F(Brevoll, UnwritableLogFileEndsWithTheIoErrorBeforeAnyTest) {
    // The log path lies under directories that do not exist, so opening it fails before any case
    // runs.
    e2e::Ran r = e2e::run(kBrevoll, {"--logfile", platform::join_path(platform::temp_dir(), "no/such/dir/run.log")});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    // The warning has no line break, so the error follows on the same line; only the start is
    // compared.
    EXPECT_EQ(r.err.rfind("warning: `--logfile` is deprecatederror: io error when listing tests: ", 0), 0u) << r.err;
}

TEST_F(Brevoll, RejectedCommandLines) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{"--bogus"}, "Unrecognized option: 'bogus'"},
        {{"-h", "--bogus"}, "Unrecognized option: 'bogus'"},
        {{"-q", "--quiet"}, "Option 'quiet' given more than once"},
        {{"--list=yes"}, "Option 'list' does not take an argument"},
        {{"--format"}, "Argument to option 'format' missing"},
        {{"--format", "json"}, "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"-Zunstable-options"}, "the option `Z` is only accepted on the nightly compiler"},
        {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
        {{"--color", "sometimes"}, "argument for --color must be auto, always, or never (was sometimes)"},
        {{"--include-ignored", "--ignored"}, "the options --include-ignored and --ignored are mutually exclusive"},
    };
    // Every rejected command line gives status 101, nothing on standard output and exactly one
    // error line. The -h with --bogus row shows the unknown option is refused instead of help
    // being printed. Unlike the json and junit runs below, these runs pass no TEST_ALLOW_UNSTABLE.
    for (const Row& row : rows) {
        e2e::Ran r = e2e::run(kBrevoll, row.args);
        EXPECT_EQ(r.status, 101) << row.message;
        EXPECT_EQ(r.out, "") << row.message;
        EXPECT_EQ(r.err, "error: " + row.message + "\n");
    }
}

TEST_F(Brevoll, MalformedThreadCountVariableEndsWithStatus101) {
    // TEST_THREADS must hold a positive integer. The leading line break in the search means the
    // message must start its own line after earlier text on standard error.
    e2e::Ran r = e2e::run(kBrevoll, {}, {{"TEST_THREADS", "lots"}});
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find("\nTEST_THREADS is `lots`, should be a positive integer.\n"), std::string::npos) << r.err;
}

TEST_F(Brevoll, MissingToolFailsEveryCaseWithItsPath) {
    const std::string missing = platform::join_path(platform::temp_dir(), "no-such-pelk.exe");
    // A tool path that does not exist fails the one case selected by stdin, which leaves 2
    // filtered out, and the panic message names that path.
    e2e::Ran r = e2e::run(kBrevoll, {"--test-threads", "1", "stdin"}, {{"TOOL_BIN_EXE_pelk", missing}});
    EXPECT_EQ(r.status, 101);
    const std::string out = e2e::normalise(r.out);
    EXPECT_NE(out.find("test stdin_body_accepted ... FAILED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("---- stdin_body_accepted stdout ----\n\nthread 'stdin_body_accepted' (<ID>) panicked at"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(missing), std::string::npos) << out;
    EXPECT_NE(out.find("\nfailures:\n    stdin_body_accepted\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; "
                       "0 measured; 2 filtered out; finished in <T>s\n\n"),
              std::string::npos)
        << out;
}

// The tool runs the suite starts end with the suite, however it is ended:
// here by SIGTERM or SIGHUP while a case waits for a tool that takes its
// time. The shell reports whether the tool is still there afterwards.
TEST_F(Brevoll, ToolRunsEndWhenTheSuiteIsEndedBySignal) {
    // Skipped where executables carry a suffix or /bin/sh is absent; the script also needs kill,
    // wait and sleep with fractional seconds.
    if (!platform::exe_suffix().empty() || !platform::is_regular_file("/bin/sh")) GTEST_SKIP() << "needs a POSIX shell";
    // Run as sh -c script suite signal, so $0 is the suite and $1 the signal name. The suite runs
    // in the background, and the script waits up to about 10 s for the fake tool to write its pid.
    // It then sends the signal and prints the suite's status. Finally it waits up to about 3 s for
    // the tool to end, killing it with KILL if it has not, so no tool outlives the test.
    const std::string script =
        "\"$0\" --test-threads 1 --exact stdin_body_accepted > /dev/null 2>&1 & suite=$!\n"
        "i=0\n"
        "while [ ! -s \"$FAKE_PELK_PID_FILE\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
        "tool=$(cat \"$FAKE_PELK_PID_FILE\")\n"
        "kill -$1 $suite\n"
        "wait $suite\n"
        "echo \"suite $?\"\n"
        "i=0\n"
        "while kill -0 $tool 2>/dev/null && [ $i -lt 300 ]; do sleep 0.01; i=$((i+1)); done\n"
        "if kill -0 $tool 2>/dev/null; then echo 'tool still running'; kill -KILL $tool; else echo 'tool ended'; fi\n";
    for (const char* signal : {"TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        platform::Result<platform::TempDir> scratch = platform::TempDir::create();
        ASSERT_TRUE(scratch);
        // The sleep is far longer than the script's wait of about 3 s, so the tool cannot finish
        // on its own before the check.
        const e2e::Env env = {{"TOOL_BIN_EXE_pelk", E2E_FAKE_PELK_PATH},
                              {"FAKE_PELK_PID_FILE", platform::join_path(scratch.value().path(), "pid")},
                              {"FAKE_PELK_SLEEP_MS", "20000"}};
        e2e::Ran ran = e2e::run("/bin/sh", {"-c", script, kBrevoll, signal}, env);
        // A shell reports death by signal as 128 plus the signal number: 143 for TERM (15) and 129
        // for HUP (1).
        EXPECT_EQ(ran.out, std::string("suite ") + (std::string(signal) == "TERM" ? "143" : "129") + "\ntool ended\n")
            << ran.err;
    }
}

// Parses each output line as its own JSON object. A line that fails records a failure but still
// adds a value, so the count checks that follow see every line.
std::vector<runner::testing::JsonValue> json_lines(const std::string& out) {
    std::vector<runner::testing::JsonValue> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        runner::testing::JsonParse p = runner::testing::parse_json(line);
        EXPECT_TRUE(p.ok) << p.error << " in: " << line;
        EXPECT_EQ(p.value.type, runner::testing::JsonValue::Type::Object) << line;
        values.push_back(p.value);
    }
    return values;
}

// Returns the member's text for comparison: a string's content, or a number as written such as
// "3". A missing key gives "<absent>", so the comparison fails with a readable value.
std::string member(const runner::testing::JsonValue& v, std::string_view key) {
    const runner::testing::JsonValue* m = v.find(key);
    if (m == nullptr) return "<absent>";
    return m->type == runner::testing::JsonValue::Type::String ? m->string : m->number;
}

TEST_F(Brevoll, JsonEventStreamParsesLineByLineAndMatchesTheRun) {
    // Both -Z unstable-options and TEST_ALLOW_UNSTABLE=1 are given; RejectedCommandLines shows the
    // json format refused without -Z.
    e2e::Ran r = e2e::run(kBrevoll, {"-Z", "unstable-options", "--format", "json"}, {{"TEST_ALLOW_UNSTABLE", "1"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    std::vector<runner::testing::JsonValue> lines = json_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(member(lines.front(), "type"), "suite");
    EXPECT_EQ(member(lines.front(), "event"), "started");
    EXPECT_EQ(member(lines.front(), "test_count"), "3");
    std::size_t started = 0, ok = 0;
    for (const auto& v : lines) {
        if (member(v, "type") != "test") continue;
        if (member(v, "event") == "started") ++started;
        if (member(v, "event") == "ok") ++ok;
    }
    EXPECT_EQ(started, 3u);
    EXPECT_EQ(ok, 3u);
    EXPECT_EQ(member(lines.back(), "type"), "suite");
    EXPECT_EQ(member(lines.back(), "event"), "ok");
    EXPECT_EQ(member(lines.back(), "passed"), "3");
    EXPECT_EQ(member(lines.back(), "failed"), "0");
}

TEST_F(Brevoll, JsonDiscoveryListingCarriesThePositions) {
    e2e::Ran r = e2e::run(kBrevoll, {"-Z", "unstable-options", "--format", "json", "--list"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<runner::testing::JsonValue> lines = json_lines(r.out);
    // One discovery line, then one discovered line per case in table order, then one completed
    // line.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(member(lines[0], "event"), "discovery");
    const char* names[] = {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"};
    const char* lines_of[] = {"67", "98", "42"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(member(lines[1 + i], "name"), names[i]);
        // The parsed value holds a single backslash; the raw line checked below shows it escaped.
        EXPECT_EQ(member(lines[1 + i], "source_path"), "tests\\brevoll");
        EXPECT_EQ(member(lines[1 + i], "start_line"), lines_of[i]);
        EXPECT_EQ(member(lines[1 + i], "start_col"), "4");
    }
    // The text between the first and second line breaks is the first discovered event, compared
    // byte for byte, member order included. Its end_col of 30 equals start_col 4 plus 26, the
    // length of message_file_body_accepted.
    EXPECT_EQ(r.out.substr(r.out.find("\n") + 1, r.out.find("\n", r.out.find("\n") + 1) - r.out.find("\n") - 1),
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"message_file_body_accepted\", "
              "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"tests\\\\brevoll\", "
              "\"start_line\": 67, \"start_col\": 4, \"end_line\": 67, \"end_col\": 30 }");
    EXPECT_EQ(member(lines[4], "event"), "completed");
    EXPECT_EQ(member(lines[4], "tests"), "3");
    EXPECT_EQ(member(lines[4], "total"), "3");
}

TEST_F(Brevoll, JunitDocumentIsWellFormedAndCountsTheRun) {
    e2e::Ran r = e2e::run(kBrevoll, {"-Z", "unstable-options", "--format", "junit"}, {{"TEST_ALLOW_UNSTABLE", "1"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Read back with the support XML parser rather than by string comparison; the parser's error
    // and offset are printed if parsing fails.
    runner::testing::XmlParse doc = runner::testing::parse_xml(r.out);
    ASSERT_TRUE(doc.ok) << doc.error << " at " << doc.offset << " in " << r.out;
    EXPECT_TRUE(doc.has_declaration);
    ASSERT_EQ(doc.root.name, "testsuites");
    ASSERT_EQ(doc.root.children.size(), 1u);
    const runner::testing::XmlElement& suite = doc.root.children[0];
    EXPECT_EQ(suite.name, "testsuite");
    ASSERT_NE(suite.attribute("tests"), nullptr);
    EXPECT_EQ(*suite.attribute("tests"), "3");
    EXPECT_EQ(*suite.attribute("failures"), "0");
    EXPECT_EQ(*suite.attribute("skipped"), "0");
    std::size_t cases = 0;
    // Only testcase children are counted, since the suite may also hold elements such as the
    // system-out and system-err seen in the skipped-only report.
    for (const auto& child : suite.children) {
        if (child.name == "testcase") ++cases;
    }
    EXPECT_EQ(cases, 3u);
}

TEST_F(Brevoll, ColourAlwaysWithACapabilityTerminalWrapsTheResultWords) {
    // Needs the xterm-256color terminal description, so that --color always has capability strings
    // to write.
    if (!platform::exe_suffix().empty() || !platform::path_exists("/lib/terminfo/x/xterm-256color")) {
        GTEST_SKIP() << "needs the xterm-256color description of this machine";
    }
    e2e::Ran r = e2e::run(kBrevoll, {"--color", "always", "--test-threads", "1", "stdin"},
                          {{"TERM", "xterm-256color"}});
    EXPECT_EQ(r.status, 0);
    // setaf 2 is ESC [ 3 2 m; sgr0 is ESC ( B ESC [ m.
    EXPECT_NE(r.out.find("test stdin_body_accepted ... \x1b[32mok\x1b(B\x1b[m\n"), std::string::npos) << r.out;
    // The result word in the summary line is coloured the same way as each test's result.
    EXPECT_NE(r.out.find("\ntest result: \x1b[32mok\x1b(B\x1b[m. 1 passed;"), std::string::npos) << r.out;
}

TEST_F(Brevoll, ColourAlwaysWithoutTermTakesTheConsolePathAndStaysPlain) {
    // No TERM: the console terminal; with standard output redirected its
    // attribute calls change nothing and no bytes are added.
    e2e::Ran r = e2e::run(kBrevoll, {"--color", "always", "--test-threads", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::normalise(r.out), kAllPass);
}

TEST_F(Brevoll, FullStandardOutputEndsWithTheIoErrorAndStatus101) {
    if (!platform::exe_suffix().empty() || !platform::is_regular_file("/bin/sh")) {
        GTEST_SKIP() << "needs /dev/full and a POSIX shell";
    }
    // exec makes the suite replace the shell, so the status seen is the suite's own. Writes to
    // /dev/full fail, and the run ends with 101 and the "io error when listing tests" message.
    e2e::Ran r = e2e::run("/bin/sh", {"-c", "exec \"$0\" > /dev/full", kBrevoll});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err.rfind("error: io error when listing tests: ", 0), 0u) << r.err;
}

}  // namespace
