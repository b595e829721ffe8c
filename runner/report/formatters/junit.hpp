// The JUnit XML report: the XML declaration when the run starts, every
// finished test kept in memory, and the whole document, on one line, when
// the run ends.
//
// Names and classes (junit_class_and_name), by the test's kind:
//   Unit           the name split at every "::": class = all parts but the
//                  last joined again with "::", name = the last part. A name
//                  without "::" belongs to the top level of the test program
//                  and gets the class "main".
//   Integration    class "integration", name = the whole name.
//   Documentation  the name split at " - ": class = the first part, name =
//                  the second, both trimmed of white space. A name without
//                  " - " gets the class "documentation" and the whole name,
//                  trimmed. A name with more than one " - " is split at the
//                  first: the rest, separators included, is the test name.
//   Unknown        class "unknown", name = the whole name.
//
// Well-formedness. Whatever bytes a name, message or captured output holds,
// the document is well-formed XML 1.0 in UTF-8:
//   - text is read as UTF-8 with U+FFFD for every invalid sequence;
//   - characters that XML 1.0 does not allow anywhere, not even as a
//     character reference (C0 controls other than tab, line feed and
//     carriage return; U+FFFE; U+FFFF), are written as U+FFFD;
//   - attribute values escape "&", "<", '"', and write line feed, carriage
//     return and tab as "&#xA;", "&#xD;" and "&#x9;" (a reader would turn
//     them into spaces);
//   - captured output goes into CDATA sections (to_cdata): "]]>" and "<?"
//     are split across two sections and every line feed and carriage
//     return is carried as "&#xA;" / "&#xD;" between two sections, so the
//     document stays on one line and a reader gets the bytes back unchanged
//     (a literal CR inside CDATA would read back as a line feed).
//
// Numbers (times, the benchmark sum) are the shortest text that reads back
// as the same double, in plain positional notation; a NaN or infinite
// benchmark sum is written "NaN", "INF" or "-INF" (the XML Schema spellings).
//
// on_merged_doctest_times writes
// <report total_time="{total}" compilation_time="{compilation}"></report>
// followed by a line feed: it comes after the document's own closing line
// feed, so the output stays a sequence of complete lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "report/report.hpp"

namespace runner {

// Class name and test name of a test in the document (see above).
std::pair<std::string, std::string> junit_class_and_name(const TestDescriptor& descriptor);
// The same as views of the test's name (or of fixed words).
std::pair<std::string_view, std::string_view> junit_class_and_name_view(const TestDescriptor& descriptor);

// Captured output as CDATA sections: "<![CDATA[...]]>" pieces with "&#xA;"
// between them for line feeds and "&#xD;" for carriage returns. Never
// contains a line feed or a carriage return.
std::string to_cdata(std::string_view output);
void append_cdata(std::string& out, std::string_view output);

// A value for an attribute in double quotes.
std::string xml_attribute_escape(std::string_view text);

// How append_xml writes characters (every one read as UTF-8, U+FFFD for
// invalid sequences and for characters XML does not allow): None as they
// are, Attribute with the attribute escapes above, Text with those and
// ">" as "&gt;" too (character data in which "]]>" cannot appear).
enum class XmlEscape { None, Attribute, Text };
void append_xml(std::string& out, std::string_view bytes, XmlEscape escape);

// A double as written in the document.
std::string xml_number(double value);
void append_xml_number(std::string& out, double value);

class JunitReport final : public ReportFormatter {
public:
    struct RecordedResult {
        TestDescriptor descriptor;
        TestOutcome outcome;
        Duration exec_time;  // zero when the result carried none
        std::string output;
    };

    explicit JunitReport(std::unique_ptr<ReportSink> sink);

    // The listing uses the pretty formatter; these fail with NotFound
    // "not yet implemented!".
    IoStatus on_discovery_start() override;
    IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) override;
    IoStatus on_discovery_end(const DiscoveryCounts& counts) override;

    // Starts and timeouts of tests are not reported.
    IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    IoStatus on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;
    IoStatus on_merged_doctest_times(double total, double compilation) override;

    const std::vector<RecordedResult>& recorded_results() const { return recorded_results_; }

private:
    // One piece of the document in one write; a piece never holds a line feed.
    IoStatus write_piece(std::string_view piece);
    // The pieces in order, each in one write; the first error ends it.
    IoStatus write_pieces(std::initializer_list<std::string_view> pieces);
    IoStatus write_test_case(const RecordedResult& result, bool show_output);

    std::unique_ptr<ReportSink> sink_;
    std::vector<RecordedResult> recorded_results_;
};

}  // namespace runner
