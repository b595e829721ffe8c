// Suites written with the authoring macros (authoring_fixture.cpp,
// duplicate_fixture.cpp, empty_fixture.cpp), run as built programs: what a
// failing check, a failing helper thread and an escaping exception look like
// in a run, where the listing places each test, and the refusals.
//
// The expected positions are those of the fixture's source lines; editing
// the fixture above a test moves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

// Runs three fixture programs through e2e::run and checks each run's exit status, standard output
// and standard error against literal text. normalise blanks out durations and thread ids first, so
// the text can be compared exactly. kFailures holds the failures section of a serial run. The
// parallel test reuses that text: it takes its closing name list whole and its per-test blocks one
// by one, because the order of the blocks changes from run to run. The expected positions tie
// these tests to the fixtures' source lines.
const std::string kFixture = AUTHORING_FIXTURE_PATH;
const std::string kDuplicates = DUPLICATE_FIXTURE_PATH;
const std::string kEmpty = EMPTY_FIXTURE_PATH;

// Thread ids and durations change from run to run; positions are kept.
std::string normalise(std::string text) {
    // Only a duration with exactly two decimals matches: "finished in 0.03s" becomes "finished in
    // <T>s".
    text = std::regex_replace(text, std::regex(R"(finished in [0-9]+\.[0-9]{2}s)"), "finished in <T>s");
    // Only a number in parentheses just before " panicked" is replaced, so "thread 'helper' (4711)
    // panicked at e2e/..." keeps its name and position.
    text = std::regex_replace(text, std::regex(R"(\(([0-9]+)\) panicked)"), "(<ID>) panicked");
    return text;
}

class AuthoringE2e : public ::testing::Test {
protected:
    // Runs before each test, so every run starts from the runner environment that
    // e2e::clear_runner_environment leaves.
    void SetUp() override { e2e::clear_runner_environment(); }
};

// The expected lines hold this name in full, so any report that shortened long names would fail
// these tests.
const std::string kLongName =
    "names::a_very_long_name_that_goes_on_and_on::through_group_after_group::until_it_is_longer_than_any_terminal_"
    "line_and_then_some_more_words_so_that_nothing_cuts_it";

// The failures section: the failing check with both values, the message and
// the check's position; an escaping exception by its type, without a
// position; the helper's failing check raised again by the join (the one
// report is the helper's); the helper nobody joined.
const std::string kFailures =
    "\nfailures:\n"
    "\n"
    "---- checks::eq_fails stdout ----\n"
    "\nthread 'checks::eq_fails' (<ID>) panicked at e2e/authoring_fixture.cpp:29:5:\n"
    "CHECK_EQ(add(2, 2), 5) failed: row 3\n"
    "  left:  4\n"
    "  right: 5\n"
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "---- exceptions::escape_the_test stdout ----\n"
    "\nthread 'exceptions::escape_the_test' (<ID>) panicked:\n"
    "uncaught exception of type std::invalid_argument: bad input\n"
    "\n"
    "---- threads::helper_fails_and_is_joined stdout ----\n"
    "\nthread 'helper' (<ID>) panicked at e2e/authoring_fixture.cpp:47:65:\n"
    "CHECK_EQ(add(1, 1), 3) failed: in the helper\n"
    "  left:  2\n"
    "  right: 3\n"
    "\n"
    "---- threads::helper_fails_and_is_not_joined stdout ----\n"
    "\nthread 'forgotten' (<ID>) panicked:\n"
    "uncaught exception of type std::runtime_error: helper gave up\n"
    "the test body ends normally\n"
    "\n"
    "\nfailures:\n"
    "    checks::eq_fails\n"
    "    exceptions::escape_the_test\n"
    "    threads::helper_fails_and_is_joined\n"
    "    threads::helper_fails_and_is_not_joined\n"
    "\ntest result: FAILED. 6 passed; 4 failed; 1 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n";

// With one thread, the tests report in name order and the failures section follows in that order.
// This lets the whole output be compared as one string. A failing run ends with status 101.
TEST_F(AuthoringE2e, PrettySerialRunShowsFailingChecksHelpersAndExceptions) {
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(normalise(r.out),
              "\nrunning 11 tests\n"
              "test bench::adds ... ok\n"
              "test checks::eq_fails ... FAILED\n"
              "test checks::hold ... ok\n"
              "test exceptions::escape_the_test ... FAILED\n"
              "test markers::ignored ... ignored, not today\n"
              "test markers::should_fail - should panic ... ok\n"
              "test " + kLongName + " ... ok\n"
              "test threads::helper_fails_after_its_test_ended ... ok\n"
              "test threads::helper_fails_and_is_joined ... FAILED\n"
              "test threads::helper_fails_and_is_not_joined ... FAILED\n"
              "test threads::next_test_runs_on ... ok\n" +
                  kFailures);
    // The helper that failed after its test had passed: its report went to
    // standard error, and the run went on.
    EXPECT_EQ(normalise(r.err),
              "\nthread 'late' (<ID>) panicked at e2e/authoring_fixture.cpp:63:9:\n"
              "CHECK(false) failed: too late\n");
}

// Lines come in any order with four threads, so the "test " lines are compared sorted. The summary
// line also starts with "test ", and it sorts after the long "names::..." line and before
// "threads::..." because 'r' falls between 'n' and 't'.
TEST_F(AuthoringE2e, ParallelRunFailsOnlyTheFailingTestsAndPrintsTheSummary) {
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "4"});
    EXPECT_EQ(r.status, 101);
    const std::string out = normalise(r.out);
    EXPECT_EQ(e2e::sorted_lines_starting_with(out, "test "),
              (std::vector<std::string>{
                  "test bench::adds ... ok",
                  "test checks::eq_fails ... FAILED",
                  "test checks::hold ... ok",
                  "test exceptions::escape_the_test ... FAILED",
                  "test markers::ignored ... ignored, not today",
                  "test markers::should_fail - should panic ... ok",
                  "test " + kLongName + " ... ok",
                  "test result: FAILED. 6 passed; 4 failed; 1 ignored; 0 measured; 0 filtered out; finished in <T>s",
                  "test threads::helper_fails_after_its_test_ended ... ok",
                  "test threads::helper_fails_and_is_joined ... FAILED",
                  "test threads::helper_fails_and_is_not_joined ... FAILED",
                  "test threads::next_test_runs_on ... ok",
              }))
        << out;
    // The failures section holds one block per failed test, in the order the
    // tests ended, then the list of their names in name order.
    const std::size_t names_at = kFailures.rfind("\n\nfailures:\n");
    // rfind picks the second "\n\nfailures:\n", which opens the name list; the first one opens the
    // blocks.
    ASSERT_NE(names_at, std::string::npos);
    const std::string names = kFailures.substr(names_at);
    ASSERT_GE(out.size(), names.size());
    EXPECT_EQ(out.substr(out.size() - names.size()), names) << out;
    // The backtrace note follows whichever report came first.
    const auto without_note = [](const std::string& text) {
        // The note is dropped from both sides, since it follows whichever failure was reported
        // first and so moves between blocks.
        return std::regex_replace(text, std::regex("note: run with `TEST_BACKTRACE=1`[^\n]*\n"), "");
    };
    const std::string blocks = without_note(kFailures.substr(0, names_at));
    const std::string shown = without_note(out);
    // Each block runs from "---- " through the newline before the next "\n---- ", and the last
    // block runs to the end. Each block must appear somewhere in the output, in any order.
    for (std::size_t at = blocks.find("---- "); at != std::string::npos;) {
        const std::size_t next = blocks.find("\n---- ", at);
        const std::string block = blocks.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
        EXPECT_NE(shown.find(block), std::string::npos) << block << "\nnot in\n" << out;
        at = next == std::string::npos ? next : next + 1;
    }
}

TEST_F(AuthoringE2e, APassingSelectionEndsWithStatusZero) {
    // Each filter keeps matching names, here 3 of 11, and the other 8 count as filtered out. The
    // ignored test does not make the status nonzero.
    e2e::Ran r = e2e::run(kFixture, {"--test-threads=1", "checks::hold", "markers"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(normalise(r.out),
              "\nrunning 3 tests\n"
              "test checks::hold ... ok\n"
              "test markers::ignored ... ignored, not today\n"
              "test markers::should_fail - should panic ... ok\n"
              "\ntest result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 8 filtered out; finished in <T>s\n\n");
}

TEST_F(AuthoringE2e, JsonListingNamesOrdersAndPlacesEveryDeclaration) {
    // The JSON listing is unstable, so both the -Z flag and TEST_ALLOW_UNSTABLE are passed.
    e2e::Ran r = e2e::run(kFixture, {"-Z", "unstable-options", "--list", "--format", "json"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Builds one discovered event for a name on a single line. end_col is start_col plus the
    // name's length: "checks::hold" at column 6 has 12 characters, so end_col is 18.
    const auto line = [](const std::string& type, const std::string& name, const std::string& ignore_message,
                         int line_number, int start_col) {
        return "{ \"type\": \"" + type + "\", \"event\": \"discovered\", \"name\": \"" + name +
               "\", \"ignore\": " + (ignore_message.empty() ? "false" : "true") + ", \"ignore_message\": \"" +
               ignore_message + "\", \"source_path\": \"e2e/authoring_fixture.cpp\", \"start_line\": " +
               std::to_string(line_number) + ", \"start_col\": " + std::to_string(start_col) +
               ", \"end_line\": " + std::to_string(line_number) +
               ", \"end_col\": " + std::to_string(start_col + static_cast<int>(name.size())) + " }\n";
    };
    EXPECT_EQ(r.out, "{ \"type\": \"suite\", \"event\": \"discovery\" }\n" +
                         line("benchmark", "bench::adds", "", 74, 7) +
                         line("test", "checks::eq_fails", "", 27, 6) +
                         line("test", "checks::hold", "", 32, 6) +
                         line("test", "exceptions::escape_the_test", "", 37, 6) +
                         line("test", "markers::ignored", "not today", 39, 6) +
                         line("test", "markers::should_fail", "", 41, 6) +
                         line("test", kLongName, "", 44, 6) +
                         line("test", "threads::helper_fails_after_its_test_ended", "", 59, 6) +
                         line("test", "threads::helper_fails_and_is_joined", "", 46, 6) +
                         line("test", "threads::helper_fails_and_is_not_joined", "", 52, 6) +
                         line("test", "threads::next_test_runs_on", "", 69, 6) +
                         "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 10, \"benchmarks\": 1, "
                         "\"total\": 11, \"ignored\": 1 }\n");
}

TEST_F(AuthoringE2e, DuplicateNamesAreRefusedBeforeAnythingRuns) {
    const std::string expected =
        "error: duplicate test name `dup::same`, declared at e2e/duplicate_fixture.cpp:5:6 and at "
        "e2e/duplicate_fixture.cpp:7:6\n";
    // The same refusal comes for a plain run, a listing, a filter naming another test and a serial
    // run. It is always on standard error with nothing on standard output, so the duplicate check
    // comes before listing, filtering or running.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--list"}, {"dup::other"}, {"--test-threads", "1"}}) {
        e2e::Ran r = e2e::run(kDuplicates, args);
        EXPECT_EQ(r.status, 101) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
    }
}

TEST_F(AuthoringE2e, ASuiteWithoutTestsPasses) {
    // A suite without tests still prints the header and an ok summary of zeros, and ends with
    // status 0.
    e2e::Ran r = e2e::run(kEmpty, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalise(r.out),
              "\nrunning 0 tests\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n");
}

}  // namespace
