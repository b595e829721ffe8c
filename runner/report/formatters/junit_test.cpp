/*
 * Tests the JUnit report that writes its XML declaration at run start and the rest of the document
 * at run end, together with the helpers that escape and split its text. The fixture owns a
 * JunitReport over a MemorySink, and run() drives run start, each result and run end, checking
 * that only the declaration is out before run end. The whole suite is written on one line, and the
 * document's only line feed is its last byte. Separate tests cover element shapes per outcome,
 * when output is kept, ignored tests, benchmarks, the clearing of recorded results, the listing
 * calls, a failing sink, and the CDATA, attribute, class-name and number helpers.
 */
#include "report/formatters/junit.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "support/memory_sink.hpp"
#include "support/xml_check.hpp"

namespace {

using runner::ConsoleState;
using runner::Duration;
using runner::JunitReport;
using runner::MemorySink;
using runner::TestDescriptor;
using runner::TestKind;
using runner::TestOutcome;
using runner::to_cdata;

// Written by run start, with no line feed after it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The fixed tail after the last test case, ending in the document's only line feed.
const std::string kClosing = "<system-out/><system-err/></testsuite></testsuites>\n";
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Builds a descriptor with only a name and a kind; Integration is the default, so the class name
// reads integration.
TestDescriptor named(std::string name, TestKind kind = TestKind::Integration) {
    TestDescriptor d;
    d.name = runner::CaseName::owned(std::move(name));
    d.kind = kind;
    return d;
}

// The expected suite opening. Its attribute order differs from the file report's, and a space
// comes before the closing bracket.
std::string suite_start(std::size_t failures, std::size_t tests, std::size_t skipped) {
    return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
           std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

// One result, carrying the same values that on_test_result receives.
struct Result {
    TestDescriptor descriptor;
    TestOutcome outcome;
    std::optional<Duration> time;
    std::string output;
};

// Runs a whole report the way the console run drives it: run start, the
// results (counted into the state after the formatter saw them), run end.
class JunitReportTest : public ::testing::Test {
protected:
    JunitReportTest() {
        auto sink = std::make_unique<MemorySink>();
        sink_ = sink.get();
        report_ = std::make_unique<JunitReport>(std::move(sink));
    }

    // show_output decides whether a passing test's output is kept. The verdict is stored only when
    // run end succeeds.
    std::string run(const std::vector<Result>& results, bool show_output = false, bool* verdict = nullptr) {
        ConsoleState state;
        state.show_output = show_output;
        state.total = results.size();
        EXPECT_TRUE(report_->on_run_start(results.size(), std::nullopt).is_ok());
        for (const Result& r : results) {
            EXPECT_TRUE(report_->on_test_result(r.descriptor, r.outcome, r.time, r.output, state).is_ok());
            // The state records a FinishedTest built from the same values, so that the counts
            // reach run end.
            runner::FinishedTest finished;
            finished.descriptor = r.descriptor;
            finished.outcome = r.outcome;
            finished.exec_time = r.time;
            finished.stdout_bytes = r.output;
            state.record_result(finished);
        }
        // Nothing is written between the declaration and the end of the run.
        EXPECT_EQ(sink_->text(), kDeclaration);
        const auto end = report_->on_run_end(state);
        EXPECT_TRUE(end.is_ok());
        if (verdict != nullptr && end.is_ok()) *verdict = end.value();
        return sink_->text();
    }

    // A non-owning view of the sink that report_ owns; it is valid only while report_ lives.
    MemorySink* sink_ = nullptr;
    std::unique_ptr<JunitReport> report_;
};

TEST_F(JunitReportTest, OnePassingIntegrationTest) {
    bool verdict = false;
    // The passing test's output is dropped because show_output is false.
    const std::string doc = run({{named("t"), TestOutcome::ok(), std::nullopt, "printed"}}, false, &verdict);
    EXPECT_EQ(doc, kDeclaration + suite_start(0, 1, 0) +
                       "<testcase classname=\"integration\" name=\"t\" time=\"0\"/>" + kClosing);
    EXPECT_TRUE(verdict);
    // Declaration, two suite pieces, two test case pieces, four closing
    // pieces and the line feed; never a flush.
    EXPECT_EQ(sink_->writes(), 10u);
    EXPECT_EQ(sink_->flushes(), 0u);
    EXPECT_TRUE(runner::testing::parse_xml(doc).ok);
}

TEST_F(JunitReportTest, PassingTestShowsOutputOnlyWhenAsked) {
    // With show_output set, a passing test with output gets a system-out element, while one with
    // empty output still closes itself. A time of 1.5 seconds prints as 1.5.
    const std::string doc = run({{named("t"), TestOutcome::ok(), Duration{1, 500'000'000}, "out"},
                                 {named("u"), TestOutcome::ok(), std::nullopt, ""}},
                                true);
    EXPECT_EQ(doc, kDeclaration + suite_start(0, 2, 0) +
                       "<testcase classname=\"integration\" name=\"t\" time=\"1.5\"><system-out>"
                       "<![CDATA[out]]></system-out></testcase>"
                       "<testcase classname=\"integration\" name=\"u\" time=\"0\"/>" +
                       kClosing);
}

TEST_F(JunitReportTest, FailingTestsCarryFailureAndOutput) {
    bool verdict = true;
    // A bare failure gives a failure element without a message. A failure message is escaped into
    // the message attribute, with its line feed as a reference. A time-limit failure gets type
    // timeout.
    const std::string doc =
        run({{named("a"), TestOutcome::failed(), Duration{0, 250'000'000}, "a\nb"},
             {named("m"), TestOutcome::failed_message("line one\nsay \"hi\" & <x>"), std::nullopt, ""},
             {named("s"), TestOutcome::time_limit_failed(), Duration{2, 0}, "late"}},
            false, &verdict);
    EXPECT_EQ(doc, kDeclaration + suite_start(3, 3, 0) +
                       "<testcase classname=\"integration\" name=\"a\" time=\"0.25\"><failure type=\"assert\"/>"
                       "<system-out><![CDATA[a]]>&#xA;<![CDATA[b]]></system-out></testcase>"
                       "<testcase classname=\"integration\" name=\"m\" time=\"0\">"
                       "<failure message=\"line one&#xA;say &quot;hi&quot; &amp; &lt;x>\" type=\"assert\"/>"
                       "</testcase>"
                       "<testcase classname=\"integration\" name=\"s\" time=\"2\"><failure type=\"timeout\"/>"
                       "<system-out><![CDATA[late]]></system-out></testcase>" +
                       kClosing);
    EXPECT_FALSE(verdict);
    // Line feeds from output and messages have become references, so the one real line feed is the
    // last byte.
    EXPECT_EQ(doc.find('\n'), doc.size() - 1);

    const auto parsed = runner::testing::parse_xml(doc);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto& cases = parsed.root.children.at(0).children;
    ASSERT_EQ(cases.size(), 5u);  // three test cases, system-out, system-err
    // After parsing, the CDATA sections and the reference between them read back as the original
    // output.
    EXPECT_EQ(cases[0].children.at(1).text, "a\nb");
    EXPECT_EQ(*cases[1].children.at(0).attribute("message"), "line one\nsay \"hi\" & <x>");
}

TEST_F(JunitReportTest, IgnoredTestsAreSkippedWithoutElement) {
    // An ignored test counts as skipped but gets no testcase element, so its output is not written
    // either.
    TestDescriptor ignored = named("i");
    ignored.ignore = true;
    ignored.ignore_message = "slow";
    const std::string doc = run({{ignored, TestOutcome::ignored(), std::nullopt, "x"},
                                 {named("t"), TestOutcome::ok(), std::nullopt, ""}});
    EXPECT_EQ(doc, kDeclaration + suite_start(0, 2, 1) +
                       "<testcase classname=\"integration\" name=\"t\" time=\"0\"/>" + kClosing);
}

TEST_F(JunitReportTest, BenchmarkElementUsesTheSampleSum) {
    runner::BenchFigures figures;
    // Only the sum of the per-iteration samples is used as the time; the nine-second exec time and
    // the output are not written. The expected element has a space before its slash.
    figures.ns_iter_summ.sum = 1234.5;
    const std::string doc =
        run({{named("m::b", TestKind::Unit), TestOutcome::bench_result(figures), Duration{9, 0}, "x"}});
    EXPECT_EQ(doc, kDeclaration + suite_start(0, 1, 0) +
                       "<testcase classname=\"benchmark::m\" name=\"b\" time=\"1234.5\" />" + kClosing);
}

// A second run end with nothing recorded writes an empty suite and no new declaration, which shows
// that the first run end cleared the list.
TEST_F(JunitReportTest, RunEndEmptiesTheRecordedResults) {
    run({{named("t"), TestOutcome::ok(), std::nullopt, ""}});
    EXPECT_TRUE(report_->recorded_results().empty());
    const std::size_t before = sink_->text().size();
    ConsoleState state;
    ASSERT_TRUE(report_->on_run_end(state).is_ok());
    EXPECT_EQ(sink_->text().substr(before), suite_start(0, 0, 0) + kClosing);
}

// With show_output off, a passing test's output is already dropped when it is recorded, not at
// write time; the failing test's output is kept in both cases.
TEST_F(JunitReportTest, KeepsAPassingTestsOutputOnlyWhenItWillBeWritten) {
    for (const bool show_output : {false, true}) {
        JunitReport report(std::make_unique<MemorySink>());
        ConsoleState state;
        state.show_output = show_output;
        ASSERT_TRUE(report.on_test_result(named("a"), TestOutcome::ok(), std::nullopt, "passing", state).is_ok());
        ASSERT_TRUE(report.on_test_result(named("b"), TestOutcome::failed(), std::nullopt, "failing", state).is_ok());
        ASSERT_EQ(report.recorded_results().size(), 2u);
        EXPECT_EQ(report.recorded_results()[0].output, show_output ? "passing" : "");
        EXPECT_EQ(report.recorded_results()[1].output, "failing");
    }
}

// Recording copies the output, so changing the caller's string afterwards has no effect, and an
// untimed result is stored with a zero Duration. The test start and timeout calls write nothing,
// and with no run start not even the declaration is written.
TEST_F(JunitReportTest, RecordsCopiesAndZeroTimeWhenUntimed) {
    ConsoleState state;
    std::string output = "abc";
    ASSERT_TRUE(report_->on_test_result(named("t"), TestOutcome::failed(), std::nullopt, output, state).is_ok());
    ASSERT_TRUE(report_->on_test_start(named("t")).is_ok());
    ASSERT_TRUE(report_->on_test_timeout(named("t"), Duration{60, 0}).is_ok());
    output = "changed";
    ASSERT_EQ(report_->recorded_results().size(), 1u);
    EXPECT_EQ(report_->recorded_results()[0].output, "abc");
    EXPECT_EQ(report_->recorded_results()[0].exec_time, Duration{});
    EXPECT_EQ(sink_->text(), "");
}

// Every discovery call returns a NotFound error with a fixed message and writes nothing.
TEST_F(JunitReportTest, ListingOperationsAreNotImplemented) {
    const runner::IoStatus results[] = {report_->on_discovery_start(), report_->on_test_listed(named("t"), "test"),
                                        report_->on_discovery_end(runner::DiscoveryCounts{})};
    for (const runner::IoStatus& status : results) {
        ASSERT_FALSE(status.is_ok());
        EXPECT_EQ(status.error().kind, platform::ErrorKind::NotFound);
        EXPECT_EQ(status.error().message, "not yet implemented!");
    }
    EXPECT_EQ(sink_->text(), "");
}

// Merged doctest times are written at once, as their own element with a line feed, outside the
// suite document.
TEST_F(JunitReportTest, MergedDoctestTimes) {
    ASSERT_TRUE(report_->on_merged_doctest_times(1.5, 0.25).is_ok());
    EXPECT_EQ(sink_->text(), "<report total_time=\"1.5\" compilation_time=\"0.25\"></report>\n");
}

// The sink accepts two writes and then fails. Run end stops at the third write and returns the
// StorageFull error instead of a verdict, leaving only the bytes that got through.
TEST_F(JunitReportTest, FirstWriteErrorEndsTheDocument) {
    ConsoleState state;
    ASSERT_TRUE(report_->on_test_result(named("t"), TestOutcome::ok(), std::nullopt, "", state).is_ok());
    sink_->fail_after(2);  // "<testsuites>" and the suite start get through
    const auto end = report_->on_run_end(state);
    ASSERT_FALSE(end.is_ok());
    EXPECT_EQ(end.error().kind, platform::ErrorKind::StorageFull);
    EXPECT_EQ(sink_->text(), suite_start(0, 0, 0));
}

// Each output maps to exact CDATA text. Line feeds and carriage returns become character
// references between sections, and a CDATA terminator is split after its two brackets. A less-than
// sign before a question mark is split into its own section, and the listed control and non-text
// bytes become R.
TEST(JunitCdata, SplitsAroundLineFeedsAndMarkup) {
    struct Case {
        std::string output;
        std::string cdata;
    };
    const Case cases[] = {
        {"", "<![CDATA[]]>"},
        {"plain", "<![CDATA[plain]]>"},
        {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
        // A trailing line feed leaves the empty section that the outer
        // closing completes; so does a leading one with the outer opening.
        {"a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
        {"\na", "<![CDATA[]]>&#xA;<![CDATA[a]]>"},
        {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
        // Sections made empty between two line feeds are dropped.
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"\n\n\n", "<![CDATA[]]>&#xA;&#xA;&#xA;<![CDATA[]]>"},
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
        {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
        {"a\x01" "b\x1B[0m", "<![CDATA[a" + R + "b" + R + "[0m]]>"},
        {"\xFF\xC3", "<![CDATA[" + R + R + "]]>"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "<![CDATA[" + R + R + "]]>"},
        // A carriage return is carried like a line feed, as a reference
        // between sections: inside CDATA every XML reader would turn it into
        // a line feed. A tab is kept as it is.
        {"tab\tcr\r", "<![CDATA[tab\tcr]]>&#xD;<![CDATA[]]>"},
        {"crlf\r\nlone-cr\r", "<![CDATA[crlf]]>&#xD;&#xA;<![CDATA[lone-cr]]>&#xD;<![CDATA[]]>"},
        // Literal CDATA markup in the output is content, nothing is dropped.
        {"<![CDATA[\nx", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[x]]>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_cdata(c.output), c.cdata) << c.output;
    }
}

// Parsing the CDATA text inside an element must give back the output exactly, including the
// carriage returns that the references keep.
TEST(JunitCdata, ReadsBackAsTheOutput) {
    const std::string outputs[] = {"a\nb", "a\n\n\nb\n", "]]>]]>", "<![CDATA[\n]]>\n", "<?x\n?>",
                                   "]]\n>", "]\n]>", "x<\n?", "crlf\r\nlone-cr\r", "\r\r\n\t\r"};
    for (const std::string& output : outputs) {
        const auto parsed = runner::testing::parse_xml("<o>" + to_cdata(output) + "</o>");
        ASSERT_TRUE(parsed.ok) << output << ": " << parsed.error;
        EXPECT_EQ(parsed.root.text, output);
    }
}

// Ampersand, less-than and double quote are escaped. The greater-than sign and the apostrophe stay
// literal, since values are double-quoted. Line feeds become references, the control byte and the
// byte that is not UTF-8 become R, and 0x7F is kept.
TEST(JunitAttributes, EscapesForDoubleQuotedValues) {
    EXPECT_EQ(runner::xml_attribute_escape("a&b<c>d\"e'f\ng"), "a&amp;b&lt;c>d&quot;e'f&#xA;g");
    EXPECT_EQ(runner::xml_attribute_escape("\x01\x7F\xFF"), R + "\x7F" + R);
    // A reader turns a literal CR, LF or tab in an attribute into a space;
    // as references they read back as themselves.
    EXPECT_EQ(runner::xml_attribute_escape("a\rb\tc\r\nd"), "a&#xD;b&#x9;c&#xD;&#xA;d");
}

// Values that a reader would otherwise normalise must read back unchanged, including leading,
// trailing and doubled spaces.
TEST(JunitAttributes, ReadBackByteForByte) {
    const std::string values[] = {"crlf\r\nlone-cr\r", "tab\there", "  two  spaces ", "\t\n\r"};
    for (const std::string& value : values) {
        const auto parsed = runner::testing::parse_xml("<o a=\"" + runner::xml_attribute_escape(value) + "\"/>");
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_NE(parsed.root.attribute("a"), nullptr);
        EXPECT_EQ(*parsed.root.attribute("a"), value);
    }
}

// Unit names are split on double colons read from the left, and the last piece is the name:
// "a:::b" gives a and ":b", and a name without a separator gets class main. Integration and
// unknown tests keep the whole name under a fixed class. Documentation names split at the first "
// - " and are trimmed, Unicode spaces included, with class documentation when there is no
// separator.
TEST(JunitClassAndName, ByKind) {
    struct Case {
        std::string name;
        TestKind kind;
        std::string class_name;
        std::string test_name;
    };
    const Case cases[] = {
        {"a::b::c", TestKind::Unit, "a::b", "c"},
        {"c", TestKind::Unit, "main", "c"},
        {"a:::b", TestKind::Unit, "a", ":b"},
        {"::x", TestKind::Unit, "", "x"},
        {"a::", TestKind::Unit, "a", ""},
        {"x::y", TestKind::Integration, "integration", "x::y"},
        {"src/lib.rs - foo (line 3)", TestKind::Documentation, "src/lib.rs", "foo (line 3)"},
        {" a  -  b ", TestKind::Documentation, "a", "b"},
        {"a - b - c", TestKind::Documentation, "a", "b - c"},
        {"  lonely  ", TestKind::Documentation, "documentation", "lonely"},
        {"\xC2\xA0x - y\xE3\x80\x80", TestKind::Documentation, "x", "y"},  // Unicode spaces trimmed
        {"x::y", TestKind::Unknown, "unknown", "x::y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::junit_class_and_name(named(c.name, c.kind)), std::make_pair(c.class_name, c.test_name))
            << c.name;
    }
}

// Finite values print with the shortest digits that read back as the same double and with no
// exponent, as 1e21 shows; non-finite values use NaN, INF and -INF.
TEST(JunitNumbers, NonFiniteValuesUseSchemaSpellings) {
    EXPECT_EQ(runner::xml_number(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(runner::xml_number(1e21), "1000000000000000000000");
    EXPECT_EQ(runner::xml_number(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(runner::xml_number(std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(runner::xml_number(-std::numeric_limits<double>::infinity()), "-INF");
}

// NUL and other control bytes, sequences that are not UTF-8, markup and line breaks in names,
// messages and shown output must still give a document that parses and keeps its single trailing
// line feed.
TEST_F(JunitReportTest, HostileNamesMessagesAndOutputKeepTheDocumentWellFormed) {
    const std::string hostile = std::string("\0\x01\x08\x0B\x0C\x1F\x7F", 7) + "\xFF\xC0\xED\xA0\x80" +
                                "\xEF\xBF\xBE]]><?<![CDATA[&amp;\"'<>\r\n\t";
    const std::string doc = run({{named(hostile, TestKind::Unit), TestOutcome::failed_message(hostile),
                                  std::nullopt, hostile},
                                 {named(hostile + "::" + hostile, TestKind::Documentation), TestOutcome::ok(),
                                  std::nullopt, hostile}},
                                true);
    const auto parsed = runner::testing::parse_xml(doc);
    ASSERT_TRUE(parsed.ok) << parsed.error << " at " << parsed.offset;
    EXPECT_EQ(doc.find('\n'), doc.size() - 1);
}

}  // namespace
