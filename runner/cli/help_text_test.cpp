/*
 * Pins the runner's help output byte for byte against a hand-laid copy, and tests the pieces that
 * build it: help_row's column layout, wrap_description's greedy refill, and the option table that
 * feeds both. The expected text is the standard section followed by the additional-options
 * section, with the program name put in. A parse test checks that asking for help emits the whole
 * text through write_help in a single call, with no warnings.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

// The whole help text, laid out by hand from the layout rules: a four-space
// lead, "-x, " or four spaces for the short name, the description column at
// byte 24, descriptions re-filled greedily into lines of at most 54 bytes,
// empty description lines dropped. {PROGRAM} stands for the program name.
constexpr const char* kExpectedHelp =
    "Usage: {PROGRAM} [OPTIONS] [FILTERS...]\n"
    "\n"
    "Options:\n"
    "        --include-ignored \n"
    "                        Run ignored and not ignored tests\n"
    "        --ignored       Run only ignored tests\n"
    "        --force-run-in-process \n"
    "                        Forces tests to run in the runner's own process even\n"
    "                        when failures abort the process\n"
    "        --exclude-should-panic \n"
    "                        Excludes tests that are marked as expected to fail\n"
    "        --test          Run tests and not benchmarks\n"
    "        --bench         Run benchmarks instead of tests\n"
    "        --list          List all tests and benchmarks\n"
    "        --fail-fast     Don't start new tests after the first failure\n"
    "    -h, --help          Display this message\n"
    "        --logfile PATH  Write logs to the specified file (deprecated)\n"
    "        --no-capture    don't capture stdout/stderr of each task, allow\n"
    "                        printing directly\n"
    "        --test-threads n_threads\n"
    "                        Number of threads used for running tests in parallel\n"
    "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
    "                        be used multiple times)\n"
    "    -q, --quiet         Display one character per test instead of one line.\n"
    "                        Alias to --format=terse\n"
    "        --exact         Exactly match filters rather than by substring\n"
    "        --color auto|always|never\n"
    "                        Configure coloring of output:\n"
    "                        auto = colorize if stdout is a tty and tests are run\n"
    "                        on serially (default);\n"
    "                        always = always colorize output;\n"
    "                        never = never colorize output;\n"
    "        --format pretty|terse|json|junit\n"
    "                        Configure formatting of output:\n"
    "                        pretty = Print verbose output;\n"
    "                        terse = Display one character per test;\n"
    "                        json = Output a json document;\n"
    "                        junit = Output a JUnit document\n"
    "        --show-output   Show captured stdout of successful tests\n"
    "    -Z unstable-options Enable nightly-only flags:\n"
    "                        unstable-options = Allow use of experimental features\n"
    "        --report-time   Show execution time of each test.\n"
    "                        Threshold values for colorized output can be\n"
    "                        configured via\n"
    "                        `TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
    "                        `TEST_TIME_DOCTEST` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        Durations must be specified in milliseconds, e.g.\n"
    "                        `500,2000` means that the warn time\n"
    "                        is 0.5 seconds, and the critical time is 2 seconds.\n"
    "                        Not available for --format=terse\n"
    "        --ensure-time   Treat excess of the test execution time limit as\n"
    "                        error.\n"
    "                        Threshold values for this option can be configured via\n"
    "                        `TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
    "                        `TEST_TIME_DOCTEST` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        `CRITICAL_TIME` here means the limit that should not\n"
    "                        be exceeded by test.\n"
    "        --shuffle       Run tests in random order\n"
    "        --shuffle-seed SEED\n"
    "                        Run tests in random order; seed the random number\n"
    "                        generator with SEED\n"
    "\n"
    "\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `TEST` - Declares a test: a function that takes no arguments. It passes\n"
    "             when it returns without raising a failure signal.\n"
    "    `BENCH` - Declares a benchmark: a function that takes the measuring\n"
    "              handle (runner::BenchContext) and hands it the code to time.\n"
    "    `SHOULD_FAIL` - Marks a test (also declared with `TEST`) that passes only\n"
    "                    if it ends with a failure signal. An expected message\n"
    "                    may be given, SHOULD_FAIL(\"text\"), which the failure\n"
    "                    text must contain.\n"
    "    `IGNORE` - Marks a test (also declared with `TEST`) that normal runs\n"
    "               skip; it runs only with --ignored or --include-ignored.\n";

// The section of the options beyond the standard set, after the standard
// text, which stays as it is.
constexpr const char* kExpectedAdditional =
    "\n"
    "Additional options:\n"
    "        --isolate       Run every test in a child process of its own\n"
    "                        (BREVOLL_ISOLATE)\n"
    "        --timeout SECONDS\n"
    "                        Stop a test still running after SECONDS and fail it;\n"
    "                        TIMEOUT(seconds) on a test overrides it\n"
    "                        (BREVOLL_TIMEOUT)\n"
    "        --recover       Keep the run going when a test crashes the process:\n"
    "                        the crashing test fails and the rest still run\n"
    "                        (BREVOLL_RECOVER)\n"
    "        --retries N     Run a failed test again up to N times; one that then\n"
    "                        passes is reported as flaky (BREVOLL_RETRIES)\n"
    "        --report FORMAT=PATH\n"
    "                        Also write a report to PATH, FORMAT junit, json or\n"
    "                        github (this flag can be used multiple times;\n"
    "                        BREVOLL_REPORT, separated by ';')\n"
    "        --durations N   Show the N slowest tests after the summary\n"
    "                        (BREVOLL_DURATIONS)\n";

// Only the first {PROGRAM} is replaced, which is enough because the usage line holds the only
// marker.
std::string expected_help(const std::string& program) {
    // kExpectedAdditional begins with its own newline, which leaves a blank line between the last
    // standard line and its heading.
    std::string text = std::string(kExpectedHelp) + kExpectedAdditional;
    const std::string marker = "{PROGRAM}";
    // find locates the marker and replace swaps its nine bytes for the name, whatever its length,
    // so both the shorter "..." and the longer path work.
    text.replace(text.find(marker), marker.size(), program);
    return text;
}

// Any drift in spacing, wrapping or wording fails here, so a change to an option's description
// must be mirrored in kExpectedHelp.
TEST(HelpText, MatchesTheHandWrittenTextByteForByte) {
    // The three names vary in length and include spaces and backslashes, which shows that the name
    // is inserted as given, without quoting or escaping.
    EXPECT_EQ(help_text("brevoll.exe"), expected_help("brevoll.exe"));
    EXPECT_EQ(help_text("..."), expected_help("..."));
    EXPECT_EQ(help_text("C:\\path with spaces\\t.exe"), expected_help("C:\\path with spaces\\t.exe"));
}

TEST(HelpText, IsWrittenInOnePieceWhenHelpIsAsked) {
    std::vector<std::string> writes;
    ParseContext context;
    // Every variable reads as unset, so the environment cannot change the parse.
    context.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    // Each call is recorded separately, so a help text split across several writes would show up
    // as more than one entry.
    context.write_help = [&writes](std::string_view text) {
        writes.emplace_back(text);
        return IoStatus{};
    };
    // Any warning fails the test, so the deprecated --logfile ahead of -h must not produce one.
    context.write_warning = [](std::string_view) { ADD_FAILURE() << "no warning expected"; };
    // -h comes after --logfile and its value, so help must still win when it is not the first
    // argument.
    const ParseOutcome outcome = parse_command_line({"prog", "--logfile", "x", "-h"}, context);
    EXPECT_TRUE(std::holds_alternative<HelpShown>(outcome));
    // ASSERT stops the test on a wrong count, so writes[0] is never read out of range.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], expected_help("prog"));
}

TEST(HelpText, LeavesOutTheHiddenAlias) {
    EXPECT_EQ(help_text("p").find("--nocapture"), std::string::npos);
    // With true, the table gains the nocapture alias as its 24th entry; with false it has 23 rows,
    // yet help_text leaves the alias out either way.
    const std::vector<OptionDefinition> table = build_option_table(true);
    ASSERT_EQ(table.size(), 24u);
    // back() checks the alias's position, not just its presence, so it must stay the final row.
    EXPECT_EQ(table.back().long_name, "nocapture");
    EXPECT_EQ(build_option_table(false).size(), 23u);
}

TEST(HelpRow, FollowsTheColumnRules) {
    // The indices below follow the row order of build_option_table(false): 8 is help, 18 is -Z,
    // and 0 and 1 are the two ignored-test flags.
    const std::vector<OptionDefinition> table = build_option_table(false);
    // -h/--help: the long name is followed by ten spaces.
    EXPECT_EQ(help_row(table[8], true), "    -h, --help          Display this message");
    // -Z has no long name: one space after the short name, then the hint.
    EXPECT_EQ(help_row(table[18], true),
              "    -Z unstable-options Enable nightly-only flags:\n"
              "                        unstable-options = Allow use of experimental features");
    // Too long for the column: a line break and 24 spaces.
    EXPECT_EQ(help_row(table[0], true),
              "        --include-ignored \n                        Run ignored and not ignored tests");
    // Without any short name in the table, long-only rows are not indented.
    EXPECT_EQ(help_row(table[1], false), "    --ignored           Run only ignored tests");
    // A row exactly 24 bytes before the description goes to the next line.
    const OptionDefinition exact{"", "abcdefghijklm", "", "d", OptionKind::Flag};  // 8 + 2 + 13 + 1 = 24
    // The break keeps the trailing space after the name, as the --include-ignored row does.
    EXPECT_EQ(help_row(exact, true), "        --abcdefghijklm \n                        d");
    const OptionDefinition one_less{"", "abcdefghijkl", "", "d", OptionKind::Flag};  // 23: padded by one
    // The same-line rule is strictly under 24 bytes: at 23 the row still shares its line with the
    // description.
    EXPECT_EQ(help_row(one_less, true), "        --abcdefghijkl  d");
    // A flag's hint is never shown; short and long with a hint.
    const OptionDefinition flag_with_hint{"", "f", "HINT", "d", OptionKind::Flag};
    // Because the kind is Flag, the hint is dropped and the padding starts right after the long
    // name.
    EXPECT_EQ(help_row(flag_with_hint, true), "        --f             d");
    const OptionDefinition both{"x", "xx", "V", "d", OptionKind::RepeatedValue};
    // The four-space lead, "-x, ", "--xx" and " V" make 14 bytes, and ten spaces pad the row to
    // the column at 24.
    EXPECT_EQ(help_row(both, true), "    -x, --xx V          d");
}

TEST(WrapDescription, FillsGreedilyUpTo54Bytes) {
    // fifty_four is exactly the limit and fits on one line; fifty_five is one byte over.
    const std::string fifty_four(54, 'a');
    const std::string fifty_five(55, 'b');
    struct Case {
        std::string description;
        std::vector<std::string> lines;
    };
    // Input line breaks, LF or CR LF, stay as output breaks and blank input lines disappear. Runs
    // of spaces and tabs inside a line collapse to one space, with leading and trailing ones
    // trimmed. A word over 54 bytes is never split and gets a line of its own.
    const std::vector<Case> cases = {
        {"", {}},
        {"  \n\t\n ", {}},
        {fifty_four, {fifty_four}},
        {fifty_five, {fifty_five}},  // a longer word stands alone
        {"x " + fifty_five + " y", {"x", fifty_five, "y"}},
        // 49 + 1 + 4 = 54 fits; one more byte does not.
        {std::string(49, 'c') + " dddd", {std::string(49, 'c') + " dddd"}},
        {std::string(49, 'c') + " ddddd", {std::string(49, 'c'), "ddddd"}},
        {"a\n            \n            b", {"a", "b"}},
        {"one\r\ntwo", {"one", "two"}},
        {"  lead and   inner\tspaces  ", {"lead and inner spaces"}},
        {"multi-byte \xC3\xA9\xC3\xA9", {"multi-byte \xC3\xA9\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrap_description(c.description), c.lines) << "description '" << c.description << "'";
    }
}

TEST(WrapDescription, CountsBytesNotCharacters) {
    // 26 two-byte characters are 52 bytes: with " ab" (3 more) the line
    // would be 55 bytes long, so "ab" moves to the next line.
    std::string wide;
    // Builds 26 copies of a two-byte sequence, 52 bytes in all.
    for (int i = 0; i < 26; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(wrap_description(wide + " ab"), (std::vector<std::string>{wide, "ab"}));
    // With " a" the line is 52 + 2 = 54 bytes, exactly the limit, so it stays whole; the limit is
    // inclusive.
    EXPECT_EQ(wrap_description(wide + " a"), (std::vector<std::string>{wide + " a"}));
}

}  // namespace
}  // namespace runner
