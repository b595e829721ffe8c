// The suite of failing checks (checks_fixture.cpp), run as a built program:
// what each kind of check reports, byte for byte, in a run in this process
// and in one that isolates every test in a child process.
//
// The expected positions are those of the fixture's source lines; editing
// the fixture above a test moves them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

// Path of the built checks fixture program, taken from the build configuration; both tests run
// this one program.
const std::string kFixture = CHECKS_FIXTURE_PATH;

// Masks the only parts of a report that change from run to run, so the rest can be compared byte
// for byte. For example, "finished in 0.04s" becomes "finished in <T>s", and "thread 'helper'
// (48213) panicked" becomes "thread 'helper' (<ID>) panicked".
std::string normalise(std::string text) {
    // The pattern needs exactly two decimals. A time printed any other way stays as it is, and the
    // whole comparison fails on it.
    text = std::regex_replace(text, std::regex(R"(finished in [0-9]+\.[0-9]{2}s)"), "finished in <T>s");
    // Only a number in parentheses directly before " panicked" is replaced. Values such as "left:
    // 12" and positions such as "35:5" stay untouched.
    text = std::regex_replace(text, std::regex(R"(\(([0-9]+)\) panicked)"), "(<ID>) panicked");
    return text;
}

// Every test in this group calls e2e::clear_runner_environment() before it starts any e2e::run.
// The runs then begin from that state and not from the variables of the calling shell.
class ChecksE2e : public ::testing::Test {
protected:
    void SetUp() override { e2e::clear_runner_environment(); }
};

// Every failing kind of check, in one serial run: tolerances with the
// difference, recorded failures in order then the fatal one, a helper
// thread's recorded failure, both values of a single comparison, the context
// and the marked call site of a helper's check, and the diffs.
const std::string kSerialRun =
    "\n"
    "running 10 tests\n"
    "test context::helper_chain ... FAILED\n"
    "test decompose::comparison ... FAILED\n"
    "test decompose::other_expression ... FAILED\n"
    "test diff::lines ... FAILED\n"
    "test diff::sequence ... FAILED\n"
    "test expect::in_a_helper_thread ... FAILED\n"
    "test expect::records_and_goes_on ... FAILED\n"
    "test near::absolute ... FAILED\n"
    "test near::relative ... FAILED\n"
    "test passing::every_kind ... ok\n"
    "\n"
    "failures:\n"
    "\n"
    "---- context::helper_chain stdout ----\n"
    "\n"
    "thread 'context::helper_chain' (<ID>) panicked at e2e/checks_fixture.cpp:19:5:\n"
    "EXPECT_EQ(row.size(), columns) failed\n"
    "  left:  2\n"
    "  right: 3\n"
    "  context: loading rows.csv\n"
    "  called from e2e/checks_fixture.cpp:61:5: check_row({7, 8}, 3)\n"
    "  context: row starting with 7\n"
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "---- decompose::comparison stdout ----\n"
    "\n"
    "thread 'decompose::comparison' (<ID>) panicked at e2e/checks_fixture.cpp:50:5:\n"
    "CHECK(name == \"bob\") failed\n"
    "  left:  \"ann\"\n"
    "  right: \"bob\"\n"
    "\n"
    "---- decompose::other_expression stdout ----\n"
    "\n"
    "thread 'decompose::other_expression' (<ID>) panicked at e2e/checks_fixture.cpp:55:5:\n"
    "CHECK(v.size() == 1 && v[0] == 2) failed\n"
    "\n"
    "---- diff::lines stdout ----\n"
    "\n"
    "thread 'diff::lines' (<ID>) panicked at e2e/checks_fixture.cpp:73:5:\n"
    "CHECK_EQ(got, \"name: ann\\nage: 42\\ncity: Oslo\\n\") failed\n"
    "  lines (- left, + right):\n"
    "      name: ann\n"
    "    - age: 41\n"
    "    + age: 42\n"
    "      city: Oslo\n"
    "\n"
    "---- diff::sequence stdout ----\n"
    "\n"
    "thread 'diff::sequence' (<ID>) panicked at e2e/checks_fixture.cpp:68:5:\n"
    "CHECK_EQ(got, counting(40)) failed\n"
    "  left:  40 elements, from index 34: [..., 34, 35, 36, 99, 38, 39]\n"
    "  right: 40 elements, from index 34: [..., 34, 35, 36, 37, 38, 39]\n"
    "  first difference at index 37: 99 vs 37\n"
    "\n"
    "---- expect::in_a_helper_thread stdout ----\n"
    "\n"
    "thread 'helper' (<ID>) panicked at e2e/checks_fixture.cpp:43:65:\n"
    "EXPECT_EQ(parse(\"4\"), 5) failed: in the helper\n"
    "  left:  4\n"
    "  right: 5\n"
    "\n"
    "thread 'expect::in_a_helper_thread' (<ID>) panicked at e2e/checks_fixture.cpp:45:5:\n"
    "EXPECT_LE(parse(\"9\"), 8) failed\n"
    "  left:  9\n"
    "  right: 8\n"
    "\n"
    "---- expect::records_and_goes_on stdout ----\n"
    "\n"
    "thread 'expect::records_and_goes_on' (<ID>) panicked at e2e/checks_fixture.cpp:35:5:\n"
    "EXPECT_EQ(parse(\"12\"), 13) failed\n"
    "  left:  12\n"
    "  right: 13\n"
    "\n"
    "thread 'expect::records_and_goes_on' (<ID>) panicked at e2e/checks_fixture.cpp:36:5:\n"
    "EXPECT(parse(\"x\") > 0) failed: not a number\n"
    "  left:  0\n"
    "  right: 0\n"
    "\n"
    "thread 'expect::records_and_goes_on' (<ID>) panicked at e2e/checks_fixture.cpp:38:5:\n"
    "CHECK_EQ(parse(\"1\"), 2) failed\n"
    "  left:  1\n"
    "  right: 2\n"
    "\n"
    "---- near::absolute stdout ----\n"
    "\n"
    "thread 'near::absolute' (<ID>) panicked at e2e/checks_fixture.cpp:30:24:\n"
    "CHECK_NEAR(0.1 + 0.2, 0.3, 1e-18) failed\n"
    "  left:       0.30000000000000004\n"
    "  right:      0.3\n"
    "  difference: 5.551115123125783e-17\n"
    "  tolerance:  1e-18\n"
    "\n"
    "---- near::relative stdout ----\n"
    "\n"
    "thread 'near::relative' (<ID>) panicked at e2e/checks_fixture.cpp:32:24:\n"
    "CHECK_NEAR_REL(100.0, 103.0, 0.01) failed: gain\n"
    "  left:       100\n"
    "  right:      103\n"
    "  difference: 3\n"
    "  tolerance:  1.03 (0.01 of 103)\n"
    "\n"
    "\n"
    "failures:\n"
    "    context::helper_chain\n"
    "    decompose::comparison\n"
    "    decompose::other_expression\n"
    "    diff::lines\n"
    "    diff::sequence\n"
    "    expect::in_a_helper_thread\n"
    "    expect::records_and_goes_on\n"
    "    near::absolute\n"
    "    near::relative\n"
    "\n"
    "test result: FAILED. 1 passed; 9 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n"
    "\n";

// Runs all ten fixture tests in this process. It checks the exit status, the whole normalised
// standard output and an empty standard error.
TEST_F(ChecksE2e, EveryKindOfFailingCheckShowsWhatWentWrong) {
    // "--test-threads 1" makes the run serial. In a serial run the backtrace note appears once,
    // after the first report (context::helper_chain), and not after each failing test.
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1"});
    // 101 is the failing status; 9 of the 10 tests fail here.
    EXPECT_EQ(r.status, 101);
    // Each report shows up under its test's "stdout" heading, including the helper thread's, so
    // all of them must match this one expected text.
    EXPECT_EQ(normalise(r.out), kSerialRun);
    // Nothing is written to standard error in a run without isolation, not even by the helper
    // thread.
    EXPECT_EQ(r.err, "");
}

// In a child process of its own, a test's recorded failures (its own and its
// helper's) still fail it, each report in order on the child's standard
// error.
const std::string kIsolatedRun =
    "\n"
    "running 2 tests\n"
    "test expect::in_a_helper_thread ... FAILED\n"
    "test expect::records_and_goes_on ... FAILED\n"
    "\n"
    "failures:\n"
    "\n"
    "---- expect::in_a_helper_thread stdout ----\n"
    "---- expect::in_a_helper_thread stderr ----\n"
    "\n"
    "thread 'helper' (<ID>) panicked at e2e/checks_fixture.cpp:43:65:\n"
    "EXPECT_EQ(parse(\"4\"), 5) failed: in the helper\n"
    "  left:  4\n"
    "  right: 5\n"
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "thread 'expect::in_a_helper_thread' (<ID>) panicked at e2e/checks_fixture.cpp:45:5:\n"
    "EXPECT_LE(parse(\"9\"), 8) failed\n"
    "  left:  9\n"
    "  right: 8\n"
    "\n"
    "---- expect::records_and_goes_on stdout ----\n"
    "---- expect::records_and_goes_on stderr ----\n"
    "\n"
    "thread 'expect::records_and_goes_on' (<ID>) panicked at e2e/checks_fixture.cpp:35:5:\n"
    "EXPECT_EQ(parse(\"12\"), 13) failed\n"
    "  left:  12\n"
    "  right: 13\n"
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "thread 'expect::records_and_goes_on' (<ID>) panicked at e2e/checks_fixture.cpp:36:5:\n"
    "EXPECT(parse(\"x\") > 0) failed: not a number\n"
    "  left:  0\n"
    "  right: 0\n"
    "\n"
    "thread 'expect::records_and_goes_on' (<ID>) panicked at e2e/checks_fixture.cpp:38:5:\n"
    "CHECK_EQ(parse(\"1\"), 2) failed\n"
    "  left:  1\n"
    "  right: 2\n"
    "\n"
    "\n"
    "failures:\n"
    "    expect::in_a_helper_thread\n"
    "    expect::records_and_goes_on\n"
    "\n"
    "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 8 filtered out; finished in <T>s\n"
    "\n";

// Each of the two "expect::" tests runs in its own child process. Their non-fatal failures must
// still fail the test, and must keep their order across threads.
TEST_F(ChecksE2e, RecordedFailuresFailAnIsolatedTestToo) {
    // The filter "expect::" keeps 2 of the 10 tests, which the summary reports as "8 filtered
    // out". CHECKS_FIXTURE_ISOLATE turns on settings.isolate in the fixture's main.
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1", "expect::"}, {{"CHECKS_FIXTURE_ISOLATE", "1"}});
    // Both selected tests fail, so the status is 101 here too, with "0 passed; 2 failed".
    EXPECT_EQ(r.status, 101);
    // In isolation each test's reports come under a "stderr" heading, after an empty "stdout" one.
    // The backtrace note appears once in each child, after that child's first report.
    EXPECT_EQ(normalise(r.out), kIsolatedRun);
}

}  // namespace
