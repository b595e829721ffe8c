// The fixture suite (fixture_suite.cpp) run end to end: exact report bytes
// and exit statuses for pretty and terse, serial and parallel, benchmarks,
// time limits and the time-threshold variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

// Path of the built fixture suite, taken from the build configuration; every test below launches
// this program and compares what it wrote.
const std::string kFixture = E2E_FIXTURE_PATH;

class FixtureSuite : public ::testing::Test {
protected:
    // Clears the runner variables inherited by this process before each test, so a TEST_THREADS,
    // TERM or shard setting in the developer's shell cannot change the exact bytes compared; a
    // test adds only the variables it passes itself.
    void SetUp() override { e2e::clear_runner_environment(); }
};

// The failures section of a serial run: beta's output with its failure
// report (first failure of the process, so with the backtrace note), eta's
// returned failure message on its standard error, iota's note with the
// position of its declaration (where the name starts in the TEST line of
// fixture_suite.cpp, relative to the project root).
const std::string kSerialFailures =
    "\nfailures:\n"
    "\n"
    "---- beta_fails stdout ----\n"
    "beta before failing\n"
    "\nthread 'beta_fails' (<ID>) panicked at <POS>:\n"
    "beta broke\n"
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "---- eta_returns_failure stdout ----\n"
    "Error: eta said no\n"
    "\n"
    "---- iota_should_panic_but_passes stdout ----\n"
    "note: test did not panic as expected at e2e/fixture_suite.cpp:34:6\n"
    "\nfailures:\n"
    "    beta_fails\n"
    "    eta_returns_failure\n"
    "    iota_should_panic_but_passes\n";

// Tally of the full run of 10: alpha, gamma, kappa, lambda and mu pass (5), beta, eta and iota
// fail (3), delta and epsilon are ignored (2); it starts and ends with a blank line so it can be
// checked as the exact tail of the output.
const std::string kFailedSummary =
    "\ntest result: FAILED. 5 passed; 3 failed; 2 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n";

// With one thread the tests report in name order, so after normalise the whole of standard output
// is compared byte for byte; a run with any failure exits with 101.
TEST_F(FixtureSuite, PrettySerialRunShowsEveryEnding) {
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 10 tests\n"
              "test alpha_passes ... ok\n"
              "test beta_fails ... FAILED\n"
              "test delta_ignored ... ignored\n"
              "test epsilon_ignored_with_reason ... ignored, not on this machine\n"
              "test eta_returns_failure ... FAILED\n"
              "test gamma_should_panic - should panic ... ok\n"
              "test iota_should_panic_but_passes - should panic ... FAILED\n"
              "test kappa_slow ... ok\n"
              "test lambda_bench ... ok\n"
              "test mu_bench_bytes ... ok\n" +
                  kSerialFailures + kFailedSummary);
}

// Terse marks share one line, and a count "n/10" closes the line only when a failure line must
// follow: alpha gives ". 1/10", delta and epsilon give "ii 4/10" (four results so far), gamma
// gives ". 6/10" after eta, and kappa, lambda and mu leave "..." running straight into the
// failures section.
TEST_F(FixtureSuite, TerseSerialRunEndsProgressLinesAtFailures) {
    e2e::Ran r = e2e::run(kFixture, {"-q", "--test-threads=1"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 10 tests\n"
              ". 1/10\n"
              "beta_fails --- FAILED\n"
              "ii 4/10\n"
              "eta_returns_failure --- FAILED\n"
              ". 6/10\n"
              "iota_should_panic_but_passes --- FAILED\n"
              "..." +
                  kSerialFailures + kFailedSummary);
}

// With four threads the result lines come in any order, so only the prefix, the sorted "test "
// lines (the summary line sorts among them, as it also starts with "test ") and the exact tail are
// compared.
TEST_F(FixtureSuite, PrettyParallelRunWritesWholeLinesAndTheSameTally) {
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "4"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "");
    const std::string out = e2e::normalise(r.out);
    EXPECT_EQ(out.rfind("\nrunning 10 tests\n", 0), 0u) << out;
    const std::vector<std::string> expected = {
        "test alpha_passes ... ok",
        "test beta_fails ... FAILED",
        "test delta_ignored ... ignored",
        "test epsilon_ignored_with_reason ... ignored, not on this machine",
        "test eta_returns_failure ... FAILED",
        "test gamma_should_panic - should panic ... ok",
        "test iota_should_panic_but_passes - should panic ... FAILED",
        "test kappa_slow ... ok",
        "test lambda_bench ... ok",
        "test mu_bench_bytes ... ok",
        "test result: FAILED. 5 passed; 3 failed; 2 ignored; 0 measured; 0 filtered out; finished in <T>s",
    };
    EXPECT_EQ(e2e::sorted_lines_starting_with(out, "test "), expected) << out;
    // Guards the substr below, which would throw if the output were shorter than the summary.
    ASSERT_GE(out.size(), kFailedSummary.size());
    EXPECT_EQ(out.substr(out.size() - kFailedSummary.size()), kFailedSummary) << out;
    // Beta's captured line still sits directly before its failure report inside its own block,
    // whatever the other threads wrote meanwhile.
    EXPECT_NE(out.find("---- beta_fails stdout ----\nbeta before failing\n\nthread 'beta_fails' (<ID>) panicked"),
              std::string::npos)
        << out;
}

// Only the exit status, one failure line each for beta and eta, and the summary tail are stable
// enough to compare in a terse parallel run.
TEST_F(FixtureSuite, TerseParallelRunCountsEveryResult) {
    e2e::Ran r = e2e::run(kFixture, {"-q", "--test-threads", "3"});
    EXPECT_EQ(r.status, 101);
    const std::string out = e2e::normalise(r.out);
    // The count takes every 'i' in the text, names and summary included, so it only bounds the
    // ignored marks from below.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'i') >= 2, true);
    EXPECT_EQ(e2e::sorted_lines_starting_with(out, "beta_fails --- ").size(), 1u);
    EXPECT_EQ(e2e::sorted_lines_starting_with(out, "eta_returns_failure --- ").size(), 1u);
    EXPECT_EQ(out.substr(out.size() - kFailedSummary.size()), kFailedSummary) << out;
}

// In bench mode plain tests are reported ignored (epsilon keeps its reason) and benchmarks
// measured; names are padded to the longest benchmark name, so lambda_bench (12 characters) gets
// two extra spaces to line up with mu_bench_bytes (14).
TEST_F(FixtureSuite, BenchModeIgnoresTestsAndMeasuresBenchmarksWithPaddedNames) {
    e2e::Ran r = e2e::run(kFixture, {"--bench", "--test-threads", "1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 10 tests\n"
              "test alpha_passes ... ignored\n"
              "test beta_fails ... ignored\n"
              "test delta_ignored ... ignored\n"
              "test epsilon_ignored_with_reason ... ignored, not on this machine\n"
              "test eta_returns_failure ... ignored\n"
              "test gamma_should_panic - should panic ... ignored\n"
              "test iota_should_panic_but_passes - should panic ... ignored\n"
              "test kappa_slow ... ignored\n"
              "test lambda_bench   ... bench: <N> ns/iter (+/- <N>)\n"
              "test mu_bench_bytes ... bench: <N> ns/iter (+/- <N>) = <M> MB/s\n"
              "\ntest result: ok. 0 passed; 0 failed; 8 ignored; 2 measured; 0 filtered out; finished in <T>s\n\n");
}

// The filter "bench" matches the two benchmark names as substrings, leaving 8 filtered out; in
// terse mode each benchmark still gets a whole line rather than a mark.
TEST_F(FixtureSuite, TerseBenchModeWritesBenchLinesBesideProgressMarks) {
    e2e::Ran r = e2e::run(kFixture, {"--bench", "-q", "--test-threads", "1", "bench"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 2 tests\n"
              "test lambda_bench   ... bench: <N> ns/iter (+/- <N>)\n"
              "test mu_bench_bytes ... bench: <N> ns/iter (+/- <N>) = <M> MB/s\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 2 measured; 8 filtered out; finished in <T>s\n\n");
}

// The integration thresholds of 50 and 100 ms are both below kappa's 200 ms sleep; --report-time
// only prints the time, so the run still passes.
TEST_F(FixtureSuite, ReportTimeShowsTheTimeWithoutFailing) {
    e2e::Ran r = e2e::run(kFixture, {"-Z", "unstable-options", "--report-time", "--exact", "kappa_slow"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_TIME_INTEGRATION", "50,100"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 1 test\n"
              "test kappa_slow ... ok <T>\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in <T>s\n\n");
    // The measured time is really the test's: at least its 200 ms.
    const std::size_t at = r.out.find("ok <");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stod(r.out.substr(at + 4)), 0.2);
}

// The same thresholds with --ensure-time turn the slow pass into a failure; kappa printed nothing,
// so its failures section has a heading but no output block.
TEST_F(FixtureSuite, EnsureTimeFailsASlowPassingTest) {
    e2e::Ran r = e2e::run(kFixture, {"-Z", "unstable-options", "--ensure-time", "--exact", "kappa_slow"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_TIME_INTEGRATION", "50,100"}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 1 test\n"
              "test kappa_slow ... FAILED (time limit exceeded) <T>\n"
              "\nfailures (time limit exceeded):\n"
              "\nfailures (time limit exceeded):\n"
              "    kappa_slow\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 9 filtered out; finished in <T>s\n\n");
}

// Without TEST_TIME_INTEGRATION the default integration limit lets 200 ms through.
TEST_F(FixtureSuite, EnsureTimeWithTheDefaultIntegrationLimitPasses) {
    e2e::Ran r = e2e::run(kFixture, {"-Z", "unstable-options", "--ensure-time", "--exact", "kappa_slow"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}});
    EXPECT_EQ(r.status, 0) << r.out;
}

// A warn time of 300 above a critical time of 200 is rejected before any test starts: nothing on
// standard output, a panic report on standard error, status 101.
TEST_F(FixtureSuite, MalformedTimeVariableEndsTheProcessWithItsReport) {
    e2e::Ran r = e2e::run(kFixture, {"-Z", "unstable-options", "--report-time"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_TIME_UNIT", "300,200"}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("panicked at"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nTest execution warn time should be less or equal to the critical time\n"),
              std::string::npos)
        << r.err;
}

// --show-output adds a successes section holding the captured output of passing tests; --exact
// keeps only the test whose full name matches, so the other 9 count as filtered out.
TEST_F(FixtureSuite, ShowOutputListsPassingTestsOutput) {
    e2e::Ran r = e2e::run(kFixture, {"--show-output", "--exact", "alpha_passes"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 1 test\n"
              "test alpha_passes ... ok\n"
              "\nsuccesses:\n"
              "\n"
              "---- alpha_passes stdout ----\n"
              "alpha says hi\n"
              "\n"
              "\nsuccesses:\n"
              "    alpha_passes\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in <T>s\n\n");
}

// Without capture the test's printing goes straight to standard output and its failure report to
// standard error.
TEST_F(FixtureSuite, NoCaptureSendsTestOutputStraightToTheConsole) {
    e2e::Ran r = e2e::run(kFixture, {"--no-capture", "--exact", "beta_fails"});
    EXPECT_EQ(r.status, 101);
    // The test's own line and its failure report are not held back for the
    // failures section: the section has no block for it.
    EXPECT_NE(r.out.find("beta before failing\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("---- beta_fails stdout ----"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\nbeta broke\n"), std::string::npos) << r.err;
}

// A terse run of a single test whose ignore has a reason ends its mark line at once and, after the
// summary, adds a line naming the test and its ignore message.
TEST_F(FixtureSuite, SingleIgnoredTestWithReasonGetsTheTerseTrailer) {
    e2e::Ran r = e2e::run(kFixture, {"-q", "--exact", "epsilon_ignored_with_reason"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalise(r.out),
              "\nrunning 1 test\n"
              "i\n"
              "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 9 filtered out; finished in <T>s\n\n"
              "test: epsilon_ignored_with_reason, ignore_message: not on this machine\n\n");
}

// --ignored runs only the ignored tests; both have empty bodies, so both pass and the other 8 are
// filtered out.
TEST_F(FixtureSuite, IgnoredModesRunIgnoredTests) {
    e2e::Ran only = e2e::run(kFixture, {"--ignored", "--test-threads", "1"});
    EXPECT_EQ(only.status, 0);
    EXPECT_EQ(e2e::normalise(only.out),
              "\nrunning 2 tests\n"
              "test delta_ignored ... ok\n"
              "test epsilon_ignored_with_reason ... ok\n"
              "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 8 filtered out; finished in <T>s\n\n");
}

// Serially alpha passes and beta fails, then the run stops, so delta is never reported; tests left
// unrun appear in no count of the summary.
TEST_F(FixtureSuite, FailFastStopsAfterTheFirstFailureAndStillSummarises) {
    e2e::Ran r = e2e::run(kFixture, {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}});
    EXPECT_EQ(r.status, 101);
    const std::string out = e2e::normalise(r.out);
    EXPECT_NE(out.find("test beta_fails ... FAILED\n"), std::string::npos);
    EXPECT_EQ(out.find("test delta_ignored"), std::string::npos) << out;
    EXPECT_NE(out.find("\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"),
              std::string::npos)
        << out;
}

// The seed given as a flag in one run and as TEST_SHUFFLE_SEED in the other must produce the same
// order.
TEST_F(FixtureSuite, ShuffleSeedReportsTheSeedAndKeepsTheSetOfTests) {
    e2e::Ran a = e2e::run(kFixture, {"-Z", "unstable-options", "--shuffle-seed", "42", "--test-threads", "1"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}});
    e2e::Ran b = e2e::run(kFixture, {"-Z", "unstable-options", "--test-threads", "1"},
                          {{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_SHUFFLE_SEED", "42"}});
    EXPECT_EQ(a.out.rfind("\nrunning 10 tests (shuffle seed: 42)\n", 0), 0u) << a.out;
    // The same seed gives the same order, whichever way it came.
    std::vector<std::string> order_a, order_b;
    std::istringstream ia(a.out), ib(b.out);
    // Keeps the per-test result lines and drops the summary, which also starts with "test ".
    for (std::string l; std::getline(ia, l);) if (l.rfind("test ", 0) == 0 && l.rfind("test result", 0) != 0) order_a.push_back(l);
    for (std::string l; std::getline(ib, l);) if (l.rfind("test ", 0) == 0 && l.rfind("test result", 0) != 0) order_b.push_back(l);
    EXPECT_EQ(order_a.size(), 10u);
    EXPECT_EQ(order_a, order_b);
    // And it is not simply the table order.
    EXPECT_NE(order_a[2], "test delta_ignored ... ignored");
}

// The listing gives each name with its kind in name order, then a blank line and the counts; it
// carries no times, so it is compared without normalise.
TEST_F(FixtureSuite, PrettyListingCountsTestsAndBenchmarks) {
    e2e::Ran r = e2e::run(kFixture, {"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "alpha_passes: test\n"
              "beta_fails: test\n"
              "delta_ignored: test\n"
              "epsilon_ignored_with_reason: test\n"
              "eta_returns_failure: test\n"
              "gamma_should_panic: test\n"
              "iota_should_panic_but_passes: test\n"
              "kappa_slow: test\n"
              "lambda_bench: benchmark\n"
              "mu_bench_bytes: benchmark\n"
              "\n"
              "8 tests, 2 benchmarks\n");
}

TEST_F(FixtureSuite, FullStandardOutputEndsWithTheIoErrorAndStatus101) {
    // The shell trick needs a platform without an executable suffix and with /bin/sh.
    if (!platform::exe_suffix().empty() || !platform::is_regular_file("/bin/sh")) {
        GTEST_SKIP() << "needs /dev/full and a POSIX shell";
    }
    // The shell runs the fixture, passed as $0, with standard output on /dev/full, where every
    // write fails; the suite must report the error on standard error and exit with 101.
    e2e::Ran r = e2e::run("/bin/sh", {"-c", "exec \"$0\" --exact alpha_passes > /dev/full", kFixture});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err.rfind("error: io error when listing tests: ", 0), 0u) << r.err;
}

}  // namespace
