/*
 * Tests the JUnit file report, which keeps every finished test and writes one complete XML
 * document at run end: a declaration, elements separated by line feeds, suite counts, a timestamp
 * and a hostname. A helper builds finished tests that share one source location. document() drives
 * run start, each result and run end in the console's order, and checks that the sink stays empty
 * until the end. The tests compare a full document byte for byte, check that hostile text still
 * parses as XML, check that passing output appears only with show_output, and check the UTC
 * calendar conversion.
 */
#include "report/formatters/junit_file.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "support/memory_sink.hpp"
#include "support/xml_check.hpp"

namespace {

using runner::ConsoleState;
using runner::Duration;
using runner::FailureCause;
using runner::FinishedTest;
using runner::TestAttempt;
using runner::TestOutcome;

// Captured output with a leading line, a blank line and a panic header. The expected failure
// message is the line after the header, and the failure body runs from the header to the end,
// leaving out the text before it and the trailing line feed.
const std::string kPanic = "before\n\nthread 'a::b' (77) panicked at src/a.cpp:9:5:\nleft != right\nsecond line\n";

FinishedTest test(std::string name, TestOutcome outcome, std::optional<Duration> time = Duration{0, 250'000'000},
                  std::string output = {}) {
    FinishedTest f;
    f.descriptor.name = runner::CaseName::owned(std::move(name));
    f.descriptor.kind = runner::TestKind::Unit;
    f.descriptor.source_path = "src/a.cpp";
    f.descriptor.start_line = 12;
    f.outcome = std::move(outcome);
    f.exec_time = time;
    f.stdout_bytes = std::move(output);
    return f;
}

// Returns the outcome with its failure cause replaced. The cause picks the type attribute: Timeout
// gives type timeout and Crash gives type crash in the expected document.
TestOutcome with_cause(TestOutcome outcome, FailureCause cause) {
    outcome.cause = cause;
    return outcome;
}

// Drives a whole report the way the console run does and returns the bytes.
std::string document(const std::vector<FinishedTest>& tests, bool* verdict = nullptr) {
    // The report takes ownership of the sink, so a raw pointer is kept to read the bytes after the
    // report has written them.
    auto sink = std::make_unique<runner::MemorySink>();
    runner::MemorySink* view = sink.get();
    // The timestamp and hostname given here appear unchanged as attributes of the testsuite
    // element.
    runner::JunitFileReport report(std::move(sink), "2026-12-16T04:05:06", "build-7");
    ConsoleState state;
    state.total = tests.size();
    // This two-second run time becomes the suite's time attribute; the per-test times are not
    // summed into it.
    state.exec_time = Duration{2, 0};
    EXPECT_TRUE(report.on_run_start(tests.size(), std::nullopt).is_ok());
    for (const FinishedTest& t : tests) {
        EXPECT_TRUE(report.on_test_finished(t, state).is_ok());
        // Each result is counted into the state only after the formatter has seen it, as in the
        // console run.
        state.record_result(t);
    }
    EXPECT_EQ(view->text(), "") << "the document is written whole at the end";
    const auto end = report.on_run_end(state);
    EXPECT_TRUE(end.is_ok());
    // The verdict is stored only when run end succeeded, so otherwise the caller keeps its
    // starting value.
    if (verdict != nullptr && end.is_ok()) *verdict = end.value();
    return view->text();
}

TEST(JunitFileReport, EveryKindOfResultByteForByte) {
    FinishedTest ignored = test("a::skip", TestOutcome::ignored(), std::nullopt);
    // Quotes, an ampersand and angle brackets test attribute escaping; the expected text escapes
    // the less-than sign but leaves the greater-than sign literal.
    ignored.descriptor.ignore_message = "needs \"net\" & <root>";
    FinishedTest flaky = test("a::flaky", TestOutcome::ok());
    // One failed attempt before a pass makes the test flaky. It is reported as a flakyFailure
    // whose body sits in a stackTrace child, followed by that attempt's output.
    flaky.failed_attempts.push_back(TestAttempt{TestOutcome::failed(), Duration{0, 100'000'000}, kPanic});
    // The final failure is a timeout. Its one earlier attempt is a crash with no time and no
    // output, written as a rerunFailure after the failure element.
    FinishedTest stuck = test("a::stuck", with_cause(TestOutcome::failed_message("timed out after 1.00s"),
                                                     FailureCause::Timeout),
                              Duration{1, 0}, "so far");
    stuck.failed_attempts.push_back(TestAttempt{
        with_cause(TestOutcome::failed_message("killed by SIGSEGV"), FailureCause::Crash), std::nullopt, ""});
    // Starts true, so the false checked below shows that run end wrote the verdict.
    bool verdict = true;
    const std::string doc = document({test("a::pass", TestOutcome::ok(), Duration{0, 500'000'000}, "hidden"), ignored,
                                      test("plain", TestOutcome::ignored(), std::nullopt),
                                      test("a::check", TestOutcome::failed(), Duration{0, 0}, kPanic), flaky, stuck},
                                     &verdict);
    // Every test case carries the same file and line attributes, which come from the helper.
    const std::string at = "\" file=\"src/a.cpp\" line=\"12\"";
    // Six tests with two failures (check and stuck) and two skipped (skip and plain); the flaky
    // test counts as neither.
    const std::string counts = " tests=\"6\" failures=\"2\" errors=\"0\" skipped=\"2\" time=\"2\"";
    // In the expected text, the passing test's output is left out because show_output is off. A
    // name without a double colon gets class main. Failed output is split into CDATA sections
    // around line feeds, and each top-level element ends with a line feed.
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites>\n"
              "<testsuite name=\"test\" package=\"test\" id=\"0\"" + counts +
              " timestamp=\"2026-12-16T04:05:06\" hostname=\"build-7\">\n"
              "<properties/>\n"
              "<testcase classname=\"a\" name=\"pass\" time=\"0.5" + at + "/>\n"
              "<testcase classname=\"a\" name=\"skip\" time=\"0" + at +
              "><skipped message=\"needs &quot;net&quot; &amp; &lt;root>\"/></testcase>\n"
              "<testcase classname=\"main\" name=\"plain\" time=\"0" + at + "><skipped/></testcase>\n"
              "<testcase classname=\"a\" name=\"check\" time=\"0" + at +
              "><failure message=\"left != right\" type=\"failure\">thread 'a::b' (77) panicked at "
              "src/a.cpp:9:5:&#xA;left != right&#xA;second line</failure><system-out><![CDATA[before]]>&#xA;&#xA;"
              "<![CDATA[thread 'a::b' (77) panicked at src/a.cpp:9:5:]]>&#xA;<![CDATA[left != right]]>&#xA;"
              "<![CDATA[second line]]>&#xA;<![CDATA[]]></system-out></testcase>\n"
              "<testcase classname=\"a\" name=\"flaky\" time=\"0.25" + at +
              "><flakyFailure message=\"left != right\" type=\"failure\"><stackTrace>thread 'a::b' (77) panicked "
              "at src/a.cpp:9:5:&#xA;left != right&#xA;second line</stackTrace><system-out><![CDATA[before]]>"
              "&#xA;&#xA;<![CDATA[thread 'a::b' (77) panicked at src/a.cpp:9:5:]]>&#xA;<![CDATA[left != right]]>"
              "&#xA;<![CDATA[second line]]>&#xA;<![CDATA[]]></system-out></flakyFailure></testcase>\n"
              "<testcase classname=\"a\" name=\"stuck\" time=\"1" + at +
              "><failure message=\"timed out after 1.00s\" type=\"timeout\">timed out after 1.00s"
              "</failure><rerunFailure message=\"killed by SIGSEGV\" type=\"crash\"><stackTrace>killed by "
              "SIGSEGV</stackTrace></rerunFailure><system-out><![CDATA[so far]]></system-out></testcase>\n"
              "<system-out/>\n<system-err/>\n</testsuite>\n</testsuites>\n");
    // Two failures make the run's verdict false.
    EXPECT_FALSE(verdict);
    const runner::testing::XmlParse parsed = runner::testing::parse_xml(doc);
    EXPECT_TRUE(parsed.ok) << parsed.error;
}

// The same hostile text, holding a CDATA terminator, a processing instruction, a control byte, a
// byte that is not UTF-8, quotes and line breaks, goes into a name, a message, a source path and
// output.
TEST(JunitFileReport, HostileTextStaysWellFormed) {
    const std::string hostile = "]]> <?pi?> \x01 \xff & \"q\" \r\n\t end";
    // A one-nanosecond time keeps the test timed.
    FinishedTest named = test(hostile, TestOutcome::failed_message(hostile), Duration{0, 1}, hostile);
    named.descriptor.source_path = hostile;
    FinishedTest flaky = test("f", TestOutcome::ok());
    flaky.failed_attempts.push_back(TestAttempt{TestOutcome::failed_message(hostile), std::nullopt, hostile});
    const std::string doc = document({named, flaky});
    const runner::testing::XmlParse parsed = runner::testing::parse_xml(doc);
    // The error and the whole document are printed on failure to locate the malformed spot.
    EXPECT_TRUE(parsed.ok) << parsed.error << " in " << doc;
    // The headline is the message's first line only.
    EXPECT_NE(doc.find("<failure message=\"]]> &lt;?pi?> \xEF\xBF\xBD \xEF\xBF\xBD &amp; &quot;q&quot; \" type="),
              std::string::npos)
        << doc;
}

// Uses the report without run start; run end alone still writes the document, including the
// passing output because show_output is set.
TEST(JunitFileReport, PassingOutputOnlyWithShowOutput) {
    auto sink = std::make_unique<runner::MemorySink>();
    runner::MemorySink* view = sink.get();
    runner::JunitFileReport report(std::move(sink), "t", "h");
    ConsoleState state;
    state.show_output = true;
    ASSERT_TRUE(report.on_test_finished(test("a::p", TestOutcome::ok(), Duration{0, 0}, "said"), state).is_ok());
    ASSERT_TRUE(report.on_run_end(state).is_ok());
    EXPECT_NE(view->text().find("<system-out><![CDATA[said]]></system-out></testcase>"), std::string::npos)
        << view->text();
}

// Each count of seconds since the epoch maps to UTC calendar text with no zone suffix. The cases
// cover the epoch, the leap-year rules for century years, and a value before the epoch.
TEST(Iso8601Utc, CalendarDates) {
    struct Case {
        long long seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00"},
        {951782400, "2000-02-29T00:00:00"},      // a leap day of a year divisible by 400
        {4107542399, "2100-02-28T23:59:59"},     // 2100 is no leap year
        {4107542400, "2100-03-01T00:00:00"},
        {1797383106, "2026-12-16T01:05:06"},
        {-1, "1969-12-31T23:59:59"},
    };
    for (const Case& c : cases) {
        // The seconds become a system_clock time point, so the formatter receives the same type as
        // a real clock reading.
        const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds));
        EXPECT_EQ(runner::iso8601_utc(when), c.text) << c.seconds;
    }
}

}  // namespace
