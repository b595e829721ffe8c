// The suite of authoring_extras_fixture.cpp run as a built program.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

const std::string kFixture = AUTHORING_EXTRAS_FIXTURE_PATH;
const std::string kIsolated = AUTHORING_EXTRAS_ISOLATED_PATH;

std::string normalise(std::string text) {
    text = std::regex_replace(text, std::regex(R"(finished in [0-9]+\.[0-9]{2}s)"), "finished in <T>s");
    text = std::regex_replace(text, std::regex(R"(\(([0-9]+)\) panicked)"), "(<ID>) panicked");
    return text;
}

class AuthoringExtrasE2e : public ::testing::Test {
protected:
    // Runs before each test, so the expected reports below only have to account for the variables
    // each run passes itself.
    void SetUp() override { e2e::clear_runner_environment(); }
};

// The failing fixture test shows the fixture's destructor running after the
// failure; the failing table case shows its case's values; the skipped tests
// are ignored with their reasons.
const std::string kPrettyRun =
    "\nrunning 10 tests\n"
    "test Account::overdraws ... FAILED\n"
    "test Account::withdraws ... ok\n"
    "test device::helper_skips ... ignored, the probe found no device\n"
    "test device::reads ... ignored, no device attached\n"
    "test sizes::digits::0 ... ok\n"
    "test sizes::digits::1 ... ok\n"
    "test sizes::digits::2 ... ok\n"
    "test sizes::parse::gib ... FAILED\n"
    "test sizes::parse::kib ... ok\n"
    "test sizes::parse::mib ... ok\n"
    "\nfailures:\n"
    "\n---- Account::overdraws stdout ----\n"
    "account opened\n"
    "\nthread 'Account::overdraws' (<ID>) panicked at e2e/authoring_extras_fixture.cpp:37:36:\n"
    "CHECK_EQ(balance, 0) failed\n"
    "  left:  -30\n"
    "  right: 0\n"
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
    "account closed with -30\n"
    "\n---- sizes::parse::gib stdout ----\n"
    "\nthread 'sizes::parse::gib' (<ID>) panicked at e2e/authoring_extras_fixture.cpp:42:5:\n"
    "CHECK_EQ(parse_size(c.text), c.value) failed\n"
    "  left:  1000000000\n"
    "  right: 1073741824\n"
    "\n"
    "\nfailures:\n"
    "    Account::overdraws\n"
    "    sizes::parse::gib\n"
    "\ntest result: FAILED. 6 passed; 2 failed; 2 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n";

TEST_F(AuthoringExtrasE2e, TablesFixturesAndSkipsInAPrettyRun) {
    // One thread keeps the result lines in the order of kPrettyRun, and status 101 comes from the
    // two failures. The digits table holds 1, 2 and 3, but its cases are named 0, 1 and 2. gib
    // fails because "1G" parses as 1000000000, not 1073741824.
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(normalise(r.out), kPrettyRun);
    EXPECT_EQ(r.err, "");
}

TEST_F(AuthoringExtrasE2e, SkipsAreIgnoredWithTheirReasonsInEveryFormat) {
    // Passed to every case; the json and junit rows also put -Z unstable-options on the command
    // line.
    const e2e::Env unstable = {{"TEST_ALLOW_UNSTABLE", "1"}};
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string out;
    };
    const std::string pretty =
        "\nrunning 2 tests\n"
        "test device::helper_skips ... ignored, the probe found no device\n"
        "test device::reads ... ignored, no device attached\n"
        "\ntest result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 8 filtered out; finished in <T>s\n\n";
    // The filter device selects 2 of the 10 tests, hence "8 filtered out" in each summary. Terse
    // writes one i per ignored test. In json only device::reads carries a stdout member, since it
    // printed before it skipped.
    const std::vector<Case> cases = {
        {"pretty", kFixture, {"--test-threads", "1", "device"}, pretty},
        // In a child process, the child tells the parent it skipped.
        {"pretty, isolated", kIsolated, {"--test-threads", "1", "device"}, pretty},
        {"terse",
         kFixture,
         {"--test-threads", "1", "--format", "terse", "device"},
         "\nrunning 2 tests\nii\n"
         "test result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 8 filtered out; finished in <T>s\n\n"},
        {"json",
         kFixture,
         {"-Z", "unstable-options", "--test-threads", "1", "--format", "json", "device"},
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"device::helper_skips\" }\n"
         "{ \"type\": \"test\", \"name\": \"device::helper_skips\", \"event\": \"ignored\", \"message\": \"the probe "
         "found no device\" }\n"
         "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"device::reads\" }\n"
         "{ \"type\": \"test\", \"name\": \"device::reads\", \"event\": \"ignored\", \"stdout\": \"looking for the "
         "device\\n\", \"message\": \"no device attached\" }\n"
         "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 2, \"measured\": 0, "
         "\"filtered_out\": 8, \"exec_time\": <T> }\n"},
        // Like a declared ignore: counted as skipped, no test case.
        {"junit",
         kFixture,
         {"-Z", "unstable-options", "--test-threads", "1", "--format", "junit", "device"},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
         "errors=\"0\" failures=\"0\" tests=\"2\" skipped=\"2\" ><system-out/><system-err/></testsuite>"
         "</testsuites>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Ran r = e2e::run(c.program, c.args, unstable);
        EXPECT_EQ(r.status, 0);
        // The json summary writes exec_time as a bare number, which normalise leaves alone; this
        // second pass turns values such as 0.0012 or 1.5e-05 into <T>.
        EXPECT_EQ(std::regex_replace(normalise(r.out), std::regex(R"("exec_time": [0-9.e-]+)"), "\"exec_time\": <T>"),
                  c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(AuthoringExtrasE2e, IsolatedRunJudgesEachCaseAndFixtureInItsOwnChild) {
    // The two filters are alternatives: Account picks 2 tests and sizes::parse 3, so 5 of the 10
    // are filtered out.
    e2e::Ran r = e2e::run(kIsolated, {"--test-threads", "1", "Account", "sizes::parse"});
    EXPECT_EQ(r.status, 101);
    // Only lines starting with "test " are compared, and they are sorted, so failure blocks and
    // order do not matter. The summary line also starts with "test " and sorts between the Account
    // and sizes lines.
    EXPECT_EQ(e2e::sorted_lines_starting_with(normalise(r.out), "test "),
              (std::vector<std::string>{
                  "test Account::overdraws ... FAILED",
                  "test Account::withdraws ... ok",
                  "test result: FAILED. 3 passed; 2 failed; 0 ignored; 0 measured; 5 filtered out; finished in "
                  "<T>s",
                  "test sizes::parse::gib ... FAILED",
                  "test sizes::parse::kib ... ok",
                  "test sizes::parse::mib ... ok",
              }))
        << r.out;
    // The child's fixture was destroyed on the way out of the failure.
    EXPECT_NE(r.out.find("account closed with -30\n"), std::string::npos) << r.out;
}

TEST_F(AuthoringExtrasE2e, WildcardFiltersSelectWholeNamesAndAnUnmatchedFilterIsNoted) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // In the first row, sizes::* gives all five sizes tests and siz?s::parse::?ib gives the three
    // parse cases. --skip *::mib then drops mib, leaving five listed. lru::* matches nothing and
    // only adds a note on standard error.
    const std::vector<Case> cases = {
        {{"--list", "sizes::*", "lru::*", "siz?s::parse::?ib", "--skip", "*::mib"},
         "sizes::digits::0: test\n"
         "sizes::digits::1: test\n"
         "sizes::digits::2: test\n"
         "sizes::parse::gib: test\n"
         "sizes::parse::kib: test\n"
         "\n5 tests, 0 benchmarks\n",
         "note: filter `lru::*` matched no test\n"},
        // A pattern without wildcards keeps the substring rule.
        {{"--list", "draw"}, "Account::overdraws: test\nAccount::withdraws: test\n\n2 tests, 0 benchmarks\n", ""},
        // --exact compares whole names; '*' is then a plain character.
        {{"--list", "--exact", "sizes::*", "device::reads"},
         "device::reads: test\n\n1 test, 0 benchmarks\n",
         "note: filter `sizes::*` matched no test\n"},
        // No wildcard matches a name in the middle.
        {{"--list", "parse::*"}, "0 tests, 0 benchmarks\n", "note: filter `parse::*` matched no test\n"},
    };
    for (const Case& c : cases) {
        // args[1] is the first filter, or --exact in that row; every row has at least two
        // arguments.
        SCOPED_TRACE(c.args[1]);
        e2e::Ran r = e2e::run(kFixture, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // A run whose only filter matches nothing: the same summary and status
    // as before, and the note.
    e2e::Ran r = e2e::run(kFixture, {"lru::*"});
    // Unlike the rows above, this is a run rather than a listing: all 10 tests are filtered out
    // and the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(normalise(r.out),
              "\nrunning 0 tests\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 10 filtered out; finished in <T>s\n\n");
    EXPECT_EQ(r.err, "note: filter `lru::*` matched no test\n");
}

// The fixture is built with debug information: the backtrace names the
// helper that failed, with its file and line.
TEST_F(AuthoringExtrasE2e, ABacktraceNamesTheFailingFunctionWithItsFileAndLine) {
    // TEST_BACKTRACE=1 asks for the trace; the test still fails, so the status is 101.
    e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1", "Account::overdraws"}, {{"TEST_BACKTRACE", "1"}});
    EXPECT_EQ(r.status, 101);
    const std::size_t at = r.out.find("stack backtrace:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Searching only from "stack backtrace:" onward keeps the panic message's own position out of
    // the match.
    const std::string trace = r.out.substr(at);
    // The frame line may name check_balance with or without its namespace and parameter list. The
    // "at" line after it must end in the fixture file and the line of the CHECK_EQ in
    // check_balance.
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(\n  [0-9]+: (\(anonymous namespace\)::)?check_balance(\(long\))?.*\n +at [^\n]*authoring_extras_fixture\.cpp:37\n)")))
        << trace;
    // With backtraces on, the hint to turn them on must not appear after the trace begins.
    EXPECT_EQ(trace.find("note: run with `TEST_BACKTRACE=1`"), std::string::npos);
}

}  // namespace
