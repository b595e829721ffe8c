/*
 * Tests the GitHub report. Table tests cover escaping for command data and properties, paths made
 * relative to the repository, and Markdown cells. Whole runs are driven through GithubReport by
 * report(), and their commands and summary are compared byte for byte. Further tests check the cap
 * of ten error lines and that the summary stays under its size limit with a note counting the rows
 * left out.
 */
#include "report/formatters/github.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "support/memory_sink.hpp"

namespace {

using runner::ConsoleState;
using runner::Duration;
using runner::FailureCause;
using runner::FinishedTest;
using runner::GithubOptions;
using runner::GithubReport;
using runner::TestAttempt;
using runner::TestOutcome;

FinishedTest test(std::string name, TestOutcome outcome, std::optional<Duration> time, std::string path = "src/t.cpp",
                  std::size_t line = 7, std::string output = {}) {
    FinishedTest f;
    f.descriptor.name = runner::CaseName::owned(std::move(name));
    f.descriptor.source_path = std::move(path);
    f.descriptor.start_line = line;
    f.outcome = std::move(outcome);
    f.exec_time = time;
    f.stdout_bytes = std::move(output);
    return f;
}

struct Reported {
    std::string commands;
    std::string summary;
    bool verdict = true;
};

// Runs start, one on_test_finished per test with the state updated after each call, then end. The
// raw pointer to the sink stays valid because github lives until the function returns. The 3.456 s
// exec time shows as "3.46s".
Reported report(const std::vector<FinishedTest>& tests, GithubOptions options = {}) {
    auto sink = std::make_unique<runner::MemorySink>();
    runner::MemorySink* view = sink.get();
    auto summary = std::make_shared<std::string>();
    GithubReport github(std::move(options), std::move(sink), summary);
    ConsoleState state;
    state.total = tests.size();
    state.exec_time = Duration{3, 456'000'000};
    EXPECT_TRUE(github.on_run_start(tests.size(), std::nullopt).is_ok());
    for (const FinishedTest& t : tests) {
        EXPECT_TRUE(github.on_test_finished(t, state).is_ok());
        state.record_result(t);
    }
    // Checks that nothing is written before on_run_end.
    EXPECT_EQ(view->text(), "") << "commands come after the run";
    Reported out;
    const auto end = github.on_run_end(state);
    EXPECT_TRUE(end.is_ok());
    if (end.is_ok()) out.verdict = end.value();
    out.commands = view->text();
    out.summary = *summary;
    return out;
}

TEST(WorkflowCommands, EscapingOfDataAndProperties) {
    struct Case {
        std::string text, data, property;
    };
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"100%", "100%25", "100%25"},
        {"%0A", "%250A", "%250A"},
        {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
        {"a::b, c", "a::b, c", "a%3A%3Ab%2C c"},
        {"gr\xC3\xBC\xC3\x9F \xE2\x9C\x93", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93"},
        {"bad\xff", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::workflow_data_escape(c.text), c.data) << c.text;
        EXPECT_EQ(runner::workflow_property_escape(c.text), c.property) << c.text;
    }
}

TEST(WorkflowCommands, PathsRelativeToTheRepository) {
    struct Case {
        std::string path;
        std::optional<std::string> root;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"src/a.cpp", std::nullopt, "src/a.cpp"},
        {"/home/runner/work/r/src/a.cpp", "/home/runner/work/r", "src/a.cpp"},
        {"/home/runner/work/r/src/a.cpp", "/home/runner/work/r/", "src/a.cpp"},
        {"/home/runner/work/rx/a.cpp", "/home/runner/work/r", "/home/runner/work/rx/a.cpp"},
        {"D:\\a\\r\\src\\a.cpp", "D:\\a\\r", "src/a.cpp"},
        {"/elsewhere/a.cpp", "/home/runner/work/r", "/elsewhere/a.cpp"},
    };
    for (const Case& c : cases) EXPECT_EQ(runner::repository_relative(c.path, c.root), c.shown) << c.path;
}

TEST(WorkflowCommands, HostileNamesAndMessagesByteForByte) {
    const std::string hostile = "t::50%, a:b\r\nline2 \xC3\xA9";
    // The noise line comes before the panic report, and failure_text starts at the "thread '"
    // line. So the expected command drops the noise and the trailing line end, and escapes the
    // inner LF as %0A.
    FinishedTest panicked =
        test("m::fails", TestOutcome::failed(), Duration{0, 0}, "/w/r/src/x, y.cpp", 41,
             "noise\nthread 'm::fails' (9) panicked at src/x.cpp:41:3:\nexpected 1, got 2\n");
    // With root "/w/r", "/w/r/src/x, y.cpp" becomes "src/x, y.cpp". The default "src/t.cpp" lies
    // outside the root and is kept as is. The hang test has an empty path, so its command has no
    // file or line.
    const Reported r =
        report({test(hostile, TestOutcome::failed_message(hostile), Duration{0, 0}), panicked,
                test("m::hang", [] {
                    TestOutcome o = TestOutcome::failed_message("timed out after 1.00s");
                    o.cause = FailureCause::Timeout;
                    return o;
                }(), Duration{1, 0}, ""),
                test("m::ok", TestOutcome::ok(), Duration{0, 0})},
               GithubOptions{std::string("/w/r"), std::nullopt});
    // The passing test adds no command, and the plain failure shows its message with only "%" and
    // CR/LF escaped in the data.
    EXPECT_EQ(r.commands,
              "::error file=src/t.cpp,line=7,title=t%3A%3A50%25%2C a%3Ab%0D%0Aline2 \xC3\xA9::t::50%25, "
              "a:b%0D%0Aline2 \xC3\xA9\n"
              "::error file=src/x%2C y.cpp,line=41,title=m%3A%3Afails::thread 'm::fails' (9) panicked at "
              "src/x.cpp:41:3:%0Aexpected 1, got 2\n"
              "::error title=m%3A%3Ahang::timed out after 1.00s\n");
    EXPECT_FALSE(r.verdict);
}

TEST(WorkflowCommands, AtMostTenErrorsThenOneNotice) {
    std::vector<FinishedTest> tests;
    // Thirteen failures, f100 to f112, so three are left for the notice.
    for (int i = 0; i < 13; ++i) tests.push_back(test("f" + std::to_string(100 + i), TestOutcome::failed(), Duration{}));
    tests.push_back(test("passes", TestOutcome::ok(), Duration{}));
    const Reported r = report(tests);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        expected += "::error file=src/t.cpp,line=7,title=f" + std::to_string(100 + i) + "::test failed\n";
    }
    expected += "::notice::3 more failed tests are not annotated\n";
    EXPECT_EQ(r.commands, expected);
    // Ten is a limit, not a count: exactly ten failures need no notice.
    tests.erase(tests.begin() + 10, tests.begin() + 13);
    EXPECT_EQ(report(tests).commands.find("::notice::"), std::string::npos);
}

TEST(StepSummary, CountsFailuresFlakyAndSlowestByteForByte) {
    // Two failed attempts before an ok result show in the summary as "2 of 3".
    FinishedTest flaky = test("m::flaky", TestOutcome::ok(), Duration{0, 20'000'000});
    flaky.failed_attempts.push_back(TestAttempt{TestOutcome::failed(), std::nullopt, ""});
    flaky.failed_attempts.push_back(TestAttempt{TestOutcome::failed(), std::nullopt, ""});
    FinishedTest crash = test("m::crash|`*x*`", TestOutcome::failed_message("killed by signal 11 (SIGSEGV)\nmore"),
                              Duration{2, 5'000'000}, "/w/r/src/c_d.cpp", 3);
    crash.outcome.cause = FailureCause::Crash;
    // quick's 4999999 ns gives (4999999 + 5000000) / 10000000 = 0 hundredths, "0.00s". crash's 2 s
    // 5 ms gives 201 hundredths, "2.01s". off has no time, so it is not ranked; the passed count
    // of 2 is quick and flaky.
    const Reported r = report({test("m::quick", TestOutcome::ok(), Duration{0, 4'999'999}), flaky, crash,
                               test("m::off", TestOutcome::ignored(), std::nullopt)},
                              GithubOptions{std::string("/w/r"), std::string("https://gh.example/o/r/blob/abc")});
    // Only the first line of crash's message appears in the table. The link text shows "c\_d.cpp",
    // while the link target keeps "c_d.cpp".
    EXPECT_EQ(r.summary,
              "## Test results: failed\n\n"
              "2 passed; 1 failed; 1 ignored; 1 flaky; 0 measured; 0 filtered out; finished in 3.46s\n"
              "\n### Failures\n\n| Test | Location | Type | Message |\n| --- | --- | --- | --- |\n"
              "| m::crash\\|\\`\\*x\\*\\` | [src/c\\_d.cpp:3](https://gh.example/o/r/blob/abc/src/c_d.cpp#L3) | crash | "
              "killed by signal 11 (SIGSEGV) |\n"
              "\n### Flaky tests\n\n| Test | Failed attempts |\n| --- | --- |\n| m::flaky | 2 of 3 |\n"
              "\n### Slowest tests\n\n| Test | Time |\n| --- | ---: |\n"
              "| m::crash\\|\\`\\*x\\*\\` | 2.01s |\n| m::flaky | 0.02s |\n| m::quick | 0.00s |\n");
}

TEST(StepSummary, MarkdownCells) {
    struct Case {
        std::string text, cell;
    };
    const std::vector<Case> cases = {
        {"a|b", "a\\|b"},
        {"line\r\nnext", "line  next"},
        {"<script>&amp;", "&lt;script&gt;&amp;amp;"},
        {"[x](y) _e_ #h ~s~ !i \\", "\\[x\\](y) \\_e\\_ \\#h \\~s\\~ \\!i \\\\"},
        {"caf\xC3\xA9 \xff", "caf\xC3\xA9 \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(runner::markdown_cell(c.text), c.cell) << c.text;
}

TEST(StepSummary, StaysUnderItsLimitWithANote) {
    std::vector<FinishedTest> tests;
    // 2000 rows of over 200 bytes each, far more than the 64 KiB limit allows.
    for (int i = 0; i < 2000; ++i) {
        tests.push_back(test("failing::" + std::string(200, 'x') + std::to_string(i), TestOutcome::failed(), Duration{}));
    }
    GithubOptions options;
    options.summary_limit = 64 * 1024;
    const Reported r = report(tests, options);
    EXPECT_LE(r.summary.size(), options.summary_limit);
    // The summary ends within 2048 bytes of the limit: 256 bytes kept for the note, plus at most
    // one row's worth of unused room.
    EXPECT_GT(r.summary.size(), options.summary_limit - 2048) << "the room is used";
    const std::size_t note = r.summary.find("\n_The summary was cut to stay under 1 MiB: ");
    ASSERT_NE(note, std::string::npos);
    // Every row left out is counted: shown failure rows + the note's count =
    // every failure plus the ten slowest rows.
    std::size_t shown = 0;
    for (std::size_t at = r.summary.find("\n| failing::"); at != std::string::npos;
         at = r.summary.find("\n| failing::", at + 1)) {
        ++shown;
    }
    // 43 is the length of the note's prefix up to its number, so stoul reads the count of rows
    // left out.
    const std::size_t counted = std::stoul(r.summary.substr(note + 43));
    // Every test has a time, so the ten slowest rows are all failing tests. They come after the
    // failures table fills the budget, so all ten are counted in the note.
    EXPECT_EQ(shown + counted, 2000u + 10u);
    // The default keeps a big run under 1 MiB.
    EXPECT_LT(report(tests).summary.size(), 1024u * 1024u);
}

}  // namespace
