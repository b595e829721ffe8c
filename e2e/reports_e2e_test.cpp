// Report files and the console's additions end to end, on the reports
// fixture suite (reports_fixture.cpp): one run writing a JUnit file and a
// JSON file beside the pretty console, all three telling the same story; a
// report path that cannot be written stops the run before any test; the
// JUnit file against both JUnit schemas (e2e/junit_schemas); workflow
// commands and the step summary under GitHub Actions; the slowest tests.
//
// The fixture's tests and what every report must say of them are in
// kExpected: a new ending in the fixture is one more row there.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "model/model.hpp"
#include "report/formatters/junit_file.hpp"
#include "report/tee.hpp"
#include "support/json_check.hpp"
#include "support/xml_check.hpp"
#include "build_paths.hpp"

namespace {

// Every test here runs the built reports fixture through e2e::run; the path of the built suite
// comes from build_paths.hpp.
const std::string kFixture = REPORTS_FIXTURE_PATH;

// A verdict as the three reports share it: "ok", "failed" or "ignored".
struct Expected {
    // The full name as the pretty console prints it, such as math::fails_check; full_name rebuilds
    // JUnit names into this form so the maps compare.
    std::string name;
    // Checked in all three reports; for "ignored" the time checks are skipped, since an ignored
    // test has no measured time.
    std::string verdict;
    std::string type;     // the JUnit failure type of a failed test
    // Empty means nothing is checked; a failed test's message is looked for on its failure child,
    // an ignored test's on its skipped child.
    std::string message;  // the JUnit failure message / skip reason
};
// Five rows, which the suite counts checked below must match: tests 5, failures 2, skipped 1. A
// new row changes those numbers too.
const std::vector<Expected> kExpected = {
    {"math::adds", "ok", "", ""},
    {"math::fails_check", "failed", "failure", "expected 2, got 3"},
    {"prints_then_fails", "failed", "failure", "100% wrong: a, b"},
    {"skipped_for_now", "ignored", "", "needs a network"},
    {"slow::sleeps", "ok", "", ""},
};

// Reduces kExpected to name to verdict, the shape pretty_verdicts returns, so the two maps compare
// with one EXPECT_EQ.
std::map<std::string, std::string> expected_verdicts() {
    std::map<std::string, std::string> verdicts;
    for (const Expected& e : kExpected) verdicts[e.name] = e.verdict;
    return verdicts;
}

// Each test gets a fresh temporary folder held in dir_; path() places every report file inside it.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::clear_runner_environment();
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        // A fatal failure in SetUp keeps gtest from running the test body, so dir_ is never used
        // while still null.
        ASSERT_TRUE(made.is_ok());
        // The folder lives as long as the fixture object.
        dir_ = std::make_unique<platform::TempDir>(std::move(made).value());
    }
    // Report paths for --report are built here, so tests give only a name relative to the folder,
    // for example "out/b.jsonl".
    std::string path(const std::string& name) const { return platform::join_path(dir_->path(), name); }
    // A missing or unreadable file records a non-fatal failure naming it and yields an empty
    // string, so later checks fail on content instead of stopping.
    std::string read(const std::string& name) const {
        platform::Result<std::string> file = platform::read_file(path(name));
        EXPECT_TRUE(file.is_ok()) << name;
        return file.is_ok() ? file.value() : std::string();
    }

    // Held by pointer so it can be filled in SetUp from the Result, only once creation has
    // succeeded.
    std::unique_ptr<platform::TempDir> dir_;
};

// "test NAME ... VERDICT" lines of a pretty report.
std::map<std::string, std::string> pretty_verdicts(const std::string& out) {
    std::map<std::string, std::string> verdicts;
    std::istringstream in(out);
    // Whole lines only; the \b after the verdict lets lines such as "ignored, not run" still match
    // while the rest of the line is dropped.
    const std::regex line(R"(^test (\S+) \.\.\. (ok|FAILED|ignored)\b.*$)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        // FAILED is lowered to "failed" to match kExpected; a name seen twice keeps its last
        // verdict.
        verdicts[m[1]] = m[2] == "FAILED" ? "failed" : std::string(m[2]);
    }
    return verdicts;
}

// time stays -1 when a report gives none; only tests that ran are required to have a time of at
// least 0.
struct Timed {
    std::string verdict;
    double time = -1;
};

// Each line must be one JSON value; a line that fails to parse records a non-fatal failure and is
// still searched.
std::map<std::string, Timed> json_results(const std::string& lines) {
    std::map<std::string, Timed> results;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const runner::testing::JsonParse parsed = runner::testing::parse_json(line);
        EXPECT_TRUE(parsed.ok) << parsed.error << " in " << line;
        const runner::testing::JsonValue* type = parsed.value.find("type");
        const runner::testing::JsonValue* event = parsed.value.find("event");
        // Only test events count, and "started" is dropped, so each name keeps its finishing
        // event; suite events and other types are skipped.
        if (type == nullptr || type->string != "test" || event == nullptr || event->string == "started") continue;
        Timed timed{event->string, -1};
        // The parser keeps a number as text; stod turns it into seconds, and an event without
        // exec_time keeps -1.
        if (const runner::testing::JsonValue* time = parsed.value.find("exec_time")) timed.time = std::stod(time->number);
        // A later event for the same name replaces the earlier one.
        results[parsed.value.find("name")->string] = timed;
    }
    return results;
}

// JUnit splits a name into classname and name; classnames main, integration and unknown stand for
// no module, so classname "math" with name "adds" gives math::adds, while classname "main" with
// name "x" gives just x.
std::string full_name(const runner::testing::XmlElement& test_case) {
    const std::string& cls = *test_case.attribute("classname");
    const std::string& name = *test_case.attribute("name");
    return cls == "main" || cls == "integration" || cls == "unknown" ? name : cls + "::" + name;
}

// The first direct child with that element name, or null when there is none.
const runner::testing::XmlElement* child(const runner::testing::XmlElement& element, const std::string& name) {
    for (const runner::testing::XmlElement& c : element.children) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// The one suite of a JUnit file.
const runner::testing::XmlElement& suite_of(const runner::testing::XmlParse& doc) {
    EXPECT_EQ(doc.root.name, "testsuites");
    EXPECT_EQ(doc.root.children.size(), 1u);
    // at(0) throws when the root has no children; gtest reports that as a failure of the test.
    return doc.root.children.at(0);
}

// Every testcase starts as ok with its time attribute; a failure child makes it failed and a
// skipped child makes it ignored, the skipped check winning when both appear.
std::map<std::string, Timed> junit_results(const runner::testing::XmlElement& suite) {
    std::map<std::string, Timed> results;
    for (const runner::testing::XmlElement& test_case : suite.children) {
        if (test_case.name != "testcase") continue;
        Timed timed{"ok", std::stod(*test_case.attribute("time"))};
        if (child(test_case, "failure") != nullptr) timed.verdict = "failed";
        if (child(test_case, "skipped") != nullptr) timed.verdict = "ignored";
        results[full_name(test_case)] = timed;
    }
    return results;
}

TEST_F(Reports, JunitAndJsonFilesBesideThePrettyConsoleAgree) {
    // A run without reports is the baseline the console of the reporting run is compared with.
    const e2e::Ran plain = e2e::run(kFixture, {"--test-threads", "1"});
    // One thread keeps the console's order fixed so the two runs compare; the JSON file goes into
    // out/, a folder the run has to make.
    const e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1", "--report", "junit=" + path("a.xml"), "--report",
                                           "json=" + path("out/b.jsonl")});
    // Two fixture tests fail, so the run ends with status 101.
    EXPECT_EQ(r.status, 101);
    // Writing the report files adds nothing to stderr.
    EXPECT_EQ(r.err, "");
    // The console keeps its bytes: no times, nothing added.
    EXPECT_EQ(e2e::normalise(r.out), e2e::normalise(plain.out));
    EXPECT_EQ(pretty_verdicts(r.out), expected_verdicts()) << r.out;

    const std::map<std::string, Timed> json = json_results(read("out/b.jsonl"));
    const runner::testing::XmlParse doc = runner::testing::parse_xml(read("a.xml"));
    ASSERT_TRUE(doc.ok) << doc.error;
    const runner::testing::XmlElement& suite = suite_of(doc);
    const std::map<std::string, Timed> junit = junit_results(suite);
    // Equal sizes together with the at() lookups below mean each file names exactly the expected
    // tests; at() throws for a missing name.
    ASSERT_EQ(json.size(), kExpected.size());
    ASSERT_EQ(junit.size(), kExpected.size());
    for (const Expected& e : kExpected) {
        EXPECT_EQ(json.at(e.name).verdict, e.verdict) << e.name;
        EXPECT_EQ(junit.at(e.name).verdict, e.verdict) << e.name;
        if (e.verdict == "ignored") continue;
        // Every run test's time is measured, the same in both files.
        EXPECT_GE(json.at(e.name).time, 0.0) << e.name;
        // An exact comparison: both files must carry the same value for a test, not merely close
        // ones.
        EXPECT_EQ(json.at(e.name).time, junit.at(e.name).time) << e.name;
    }
    // slow::sleeps sleeps 150 ms, so its measured time cannot be below 0.15 s.
    EXPECT_GE(junit.at("slow::sleeps").time, 0.15);

    EXPECT_EQ(*suite.attribute("tests"), "5");
    EXPECT_EQ(*suite.attribute("failures"), "2");
    EXPECT_EQ(*suite.attribute("skipped"), "1");
    // A local-style timestamp to the second, with no zone or fraction.
    EXPECT_TRUE(std::regex_match(*suite.attribute("timestamp"),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_NE(*suite.attribute("hostname"), "");
    for (const runner::testing::XmlElement& test_case : suite.children) {
        if (test_case.name != "testcase") continue;
        const std::string name = full_name(test_case);
        // The source path is relative to the source tree and the line is a real one, not 0.
        EXPECT_EQ(*test_case.attribute("file"), "e2e/reports_fixture.cpp") << name;
        EXPECT_NE(*test_case.attribute("line"), "0") << name;
        for (const Expected& e : kExpected) {
            if (e.name != name || e.message.empty()) continue;
            // A failed test's detail sits in a failure child and an ignored test's in a skipped
            // child.
            const runner::testing::XmlElement* detail = child(test_case, e.verdict == "failed" ? "failure" : "skipped");
            ASSERT_NE(detail, nullptr) << name;
            EXPECT_EQ(*detail->attribute("message"), e.message) << name;
            if (e.verdict == "failed") {
                EXPECT_EQ(*detail->attribute("type"), e.type) << name;
                // The whole report is the failure's text.
                EXPECT_NE(detail->text.find(") panicked at "), std::string::npos) << name;
            }
        }
    }
    // The system-out check needs prints_then_fails, the only fixture test that prints.
    const runner::testing::XmlElement* printed = nullptr;
    for (const runner::testing::XmlElement& test_case : suite.children) {
        if (test_case.name == "testcase" && full_name(test_case) == "prints_then_fails") printed = &test_case;
    }
    ASSERT_NE(printed, nullptr);
    ASSERT_NE(child(*printed, "system-out"), nullptr);
    // rfind at 0 equal to 0 means system-out starts with the test's printed line; more may follow.
    EXPECT_EQ(child(*printed, "system-out")->text.rfind("partial output\n", 0), 0u);
}

TEST_F(Reports, AReportPathThatCannotBeWrittenStopsTheRunBeforeAnyTest) {
    // plain is a file, so no path beneath it can be made; folder is a directory, so it cannot be
    // opened as a report file.
    ASSERT_TRUE(platform::write_file(path("plain"), "a file, not a folder").is_ok());
    ASSERT_TRUE(platform::create_dir_all(path("folder")).is_ok());
    struct Case {
        std::string format, file, start;
    };
    const std::vector<Case> cases = {
        {"junit", "plain/a.xml", "error: cannot write the JUnit report (--report) `"},
        {"json", "plain/deeper/b.jsonl", "error: cannot write the JSON report (--report) `"},
        {"github", "folder", "error: cannot write the GitHub Actions report (--report) `"},
    };
    // Each case first asks for a writable JSON report; that fine.jsonl is never created shows the
    // bad path stops the whole run, even a report given earlier on the command line.
    for (const Case& c : cases) {
        const e2e::Ran r = e2e::run(kFixture, {"--report", "json=" + path("fine.jsonl"), "--report",
                                               c.format + "=" + path(c.file)});
        EXPECT_EQ(r.status, 101) << c.file;
        EXPECT_EQ(r.out, "") << "no test ran: " << r.out;
        // The error starts with fixed text per format, then the path in backticks, then ": " and
        // the reason.
        EXPECT_EQ(r.err.rfind(c.start + path(c.file) + "`: ", 0), 0u) << r.err;
        EXPECT_FALSE(platform::path_exists(path("fine.jsonl"))) << c.file;
    }
    // Missing folders are made.
    const e2e::Ran made = e2e::run(kFixture, {"--exact", "math::adds", "--report", "junit=" + path("new/deep/a.xml")});
    // Only math::adds runs and it passes, so status 0 shows the run went on after making new/deep.
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(platform::is_regular_file(path("new/deep/a.xml")));
}

#if !defined(_WIN32)
// Checks a document against a schema with xmllint (libxml2-utils); empty
// when it is valid, else what xmllint said.
std::string schema_problems(const std::string& document_path, const std::string& schema) {
    // xmllint is looked for only at /usr/bin; the schema is read from JUNIT_SCHEMA_DIR, and a
    // nonzero status returns the status with xmllint's stderr.
    const e2e::Ran r = e2e::run("/usr/bin/xmllint", {"--noout", "--schema",
                                                     std::string(JUNIT_SCHEMA_DIR) + "/" + schema, document_path});
    return r.status == 0 ? std::string() : "status " + std::to_string(r.status) + ": " + r.err;
}

// A document with every ending a report file carries, built by the file
// formatter from hand-made results (the fixture suite has no timeouts,
// crashes or retries of its own).
std::string every_ending_document() {
    // Shared with the StringSink, so the text the report writes can be read here after on_run_end.
    auto bytes = std::make_shared<std::string>();
    // A fixed timestamp and host keep the document independent of the clock and machine while
    // still carrying both attributes.
    runner::JunitFileReport report(std::make_unique<runner::StringSink>(bytes), "2026-12-16T04:05:06", "host");
    // Gathers results as a run would; on_run_end reads the totals from it.
    runner::ConsoleState state;
    const auto finished = [](std::string name, runner::TestOutcome outcome, runner::FailureCause cause) {
        runner::FinishedTest f;
        f.descriptor.name = runner::CaseName::owned(std::move(name));
        f.descriptor.kind = runner::TestKind::Unit;
        f.descriptor.source_path = "e2e/x.cpp";
        f.descriptor.start_line = 3;
        outcome.cause = cause;
        f.outcome = std::move(outcome);
        f.exec_time = runner::Duration{0, 125'000'000};
        f.stdout_bytes = "out\n";
        return f;
    };
    using runner::FailureCause;
    using runner::TestOutcome;
    // An ignored test whose reason, "later", comes from its descriptor.
    runner::FinishedTest ignored = finished("a::ignored", TestOutcome::ignored(), FailureCause::Check);
    ignored.descriptor.ignore_message = "later";
    // flaky ends ok with one failed attempt before it, while always ends failed with a failed
    // attempt that has no time, covering both a timed and an untimed attempt.
    runner::FinishedTest flaky = finished("a::flaky", TestOutcome::ok(), FailureCause::Check);
    flaky.failed_attempts.push_back({TestOutcome::failed(), runner::Duration{}, "first attempt\n"});
    runner::FinishedTest always = finished("a::always", TestOutcome::failed(), FailureCause::Check);
    always.failed_attempts.push_back({TestOutcome::failed(), std::nullopt, "x"});
    // Seven endings: pass, ignore, plain failure, timeout, crash, flaky and failing after a retry.
    const std::vector<runner::FinishedTest> tests = {
        finished("a::passes", TestOutcome::ok(), FailureCause::Check), ignored,
        finished("a::fails", TestOutcome::failed_message("bad"), FailureCause::Check),
        finished("a::hangs", TestOutcome::failed_message("timed out after 1.00s"), FailureCause::Timeout),
        finished("a::crashes", TestOutcome::failed_message("killed by signal 11 (SIGSEGV)"), FailureCause::Crash),
        flaky, always};
    // Each test goes to the report first and then into state, so state holds only the tests
    // already written.
    for (const runner::FinishedTest& f : tests) {
        EXPECT_TRUE(report.on_test_finished(f, state).is_ok());
        state.record_result(f);
    }
    // The run's total time is set before on_run_end writes the suite totals.
    state.exec_time = runner::Duration{1, 0};
    EXPECT_TRUE(report.on_run_end(state).is_ok());
    return *bytes;
}

TEST_F(Reports, JunitFilesPassBothSchemas) {
    // The test is skipped, not failed, on machines without xmllint.
    if (!platform::is_regular_file("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    const e2e::Ran r = e2e::run(kFixture, {"--report", "junit=" + path("run.xml")});
    ASSERT_EQ(r.status, 101) << r.err;
    ASSERT_TRUE(platform::write_file(path("every.xml"), every_ending_document()).is_ok());
    // Both documents against both schemas: four checks, each of which must report nothing.
    for (const char* schema : {"junit-10.xsd", "junit-ant.xsd"}) {
        for (const char* document : {"run.xml", "every.xml"}) {
            EXPECT_EQ(schema_problems(path(document), schema), "") << document << " against " << schema;
        }
    }
    // The checks are not empty: the console's document (no timestamp, no
    // host, no properties) fails the stricter one, and a suite without a
    // name fails both.
    const e2e::Ran console = e2e::run(kFixture, {"-Z", "unstable-options", "--format", "junit"});
    ASSERT_TRUE(platform::write_file(path("console.xml"), console.out).is_ok());
    // The console's document must fail the stricter schema, which shows that schema rejects
    // something.
    EXPECT_NE(schema_problems(path("console.xml"), "junit-ant.xsd"), "");
    std::string nameless = read("run.xml");
    // Replaces the 22 characters of `<testsuite name="test"` with a bare `<testsuite`, dropping
    // only the name attribute; it relies on the run naming its suite test.
    nameless.replace(nameless.find("<testsuite name=\"test\""), 22, "<testsuite");
    ASSERT_TRUE(platform::write_file(path("nameless.xml"), nameless).is_ok());
    EXPECT_NE(schema_problems(path("nameless.xml"), "junit-10.xsd"), "");
    EXPECT_NE(schema_problems(path("nameless.xml"), "junit-ant.xsd"), "");
}
#endif

// The workflow-command lines of a run of the fixture (thread ids and
// columns vary; e2e::normalise marks them).
const std::regex kAnnotations(
    "::error file=e2e/reports_fixture.cpp,line=[0-9]+,title=math%3A%3Afails_check::thread 'math::fails_check' "
    "\\(([0-9]+|<ID>)\\) panicked at (e2e/reports_fixture.cpp:[0-9]+:[0-9]+|<POS>):%0Aexpected 2, got 3\n"
    "::error file=e2e/reports_fixture.cpp,line=[0-9]+,title=prints_then_fails::thread 'prints_then_fails' "
    "\\(([0-9]+|<ID>)\\) panicked at (e2e/reports_fixture.cpp:[0-9]+:[0-9]+|<POS>):%0A100%25 wrong: a, b%0Asecond "
    "line\n");

TEST_F(Reports, GithubActionsGetsAnnotationsAfterTheReportAndASummary) {
    // A summary file with earlier content shows the run appends to it.
    ASSERT_TRUE(platform::write_file(path("summary.md"), "earlier step\n").is_ok());
    const e2e::Ran plain = e2e::run(kFixture, {"--test-threads", "1"});
    // GITHUB_ACTIONS set to "true" with a step summary path turns on the workflow commands and the
    // summary.
    const e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1"},
                                {{"GITHUB_ACTIONS", "true"}, {"GITHUB_STEP_SUMMARY", path("summary.md")}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "");
    const std::string console = e2e::normalise(plain.out);
    const std::string out = e2e::normalise(r.out);
    // The normalised plain console must be an exact prefix; whatever follows is only the workflow
    // commands.
    ASSERT_EQ(out.rfind(console, 0), 0u) << out;
    // The whole rest must match kAnnotations: one ::error line per failing test, with ":" as %3A,
    // "%" as %25 and each newline as %0A.
    EXPECT_TRUE(std::regex_match(out.substr(console.size()), kAnnotations)) << out.substr(console.size());

    const std::string summary = read("summary.md");
    // The summary follows the earlier content; 2 passed, 2 failed and 1 ignored are the fixture's
    // five tests.
    EXPECT_EQ(summary.rfind("earlier step\n## Test results: failed\n\n2 passed; 2 failed; 1 ignored; 0 flaky; 0 "
                            "measured; 0 filtered out; finished in ", 0),
              0u)
        << summary;
    // Underscores in table cells are escaped as \_.
    EXPECT_NE(summary.find("\n| math::fails\\_check | e2e/reports\\_fixture.cpp:"), std::string::npos) << summary;
    // The slowest-tests table lists slow::sleeps first, with a time under a second.
    EXPECT_NE(summary.find("\n### Slowest tests\n\n| Test | Time |\n| --- | ---: |\n| slow::sleeps | 0."),
              std::string::npos)
        << summary;

    // Any other value is not GitHub Actions: the console is as without it.
    const e2e::Ran other = e2e::run(kFixture, {"--test-threads", "1"},
                                    {{"GITHUB_ACTIONS", "1"}, {"GITHUB_STEP_SUMMARY", path("other.md")}});
    // With "1" the console matches the plain run and no summary file is made.
    EXPECT_EQ(e2e::normalise(other.out), console);
    EXPECT_FALSE(platform::path_exists(path("other.md")));
}

TEST_F(Reports, GithubReportFileHoldsTheCommands) {
    const e2e::Ran plain = e2e::run(kFixture, {"--test-threads", "1"});
    // A github report file leaves the console as it is and holds the same commands kAnnotations
    // matches.
    const e2e::Ran r = e2e::run(kFixture, {"--test-threads", "1", "--report", "github=" + path("commands.txt")});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(e2e::normalise(r.out), e2e::normalise(plain.out));
    EXPECT_TRUE(std::regex_match(read("commands.txt"), kAnnotations)) << read("commands.txt");
}

TEST_F(Reports, SlowestTestsFollowThePrettyAndTerseSummaries) {
    // An empty argument list is the pretty format; the second runs terse.
    for (const std::vector<std::string>& format : {std::vector<std::string>{},
                                                  std::vector<std::string>{"--format", "terse"}}) {
        std::vector<std::string> args = format;
        args.insert(args.end(), {"--test-threads", "1"});
        const e2e::Ran plain = e2e::run(kFixture, args);
        // --durations 2 is added after the baseline run, so the two runs differ only in it.
        args.insert(args.end(), {"--durations", "2"});
        const e2e::Ran r = e2e::run(kFixture, args);
        EXPECT_EQ(r.status, 101) << r.err;
        const std::string console = e2e::normalise(plain.out);
        const std::string out = e2e::normalise(r.out);
        // The slowest-tests block must come after the unchanged console.
        ASSERT_EQ(out.rfind(console, 0), 0u) << out;
        // slow::sleeps first with 0.15 to 0.99 s, then one other test with two decimals, then a
        // blank line.
        EXPECT_TRUE(std::regex_match(out.substr(console.size()),
                                     std::regex("slowest 2 tests:\n    0\\.(1[5-9]|[2-9][0-9])s slow::sleeps\n"
                                                "    [0-9]+\\.[0-9]{2}s [a-z_:]+\n\n")))
            << out.substr(console.size());
    }
}

}  // namespace
