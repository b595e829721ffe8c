#include "report/formatters/junit.hpp"

#include "cli/joined.hpp"
#include "model/model.hpp"
#include "platform/utf8.hpp"
#include "report/formatters/report_text.hpp"
#include "runner/failure.hpp"

namespace runner {

namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kLineFeedRef = "&#xA;";
// XML readers turn a literal CR (alone or before LF) into LF everywhere, and a
// literal CR, LF or tab in an attribute value into a space; written as
// character references they read back as themselves.
constexpr std::string_view kCarriageReturnRef = "&#xD;";
constexpr std::string_view kTabRef = "&#x9;";

bool is_xml_char(char32_t cp) {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;  // surrogates never decode from valid UTF-8
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Removes white space (Unicode White_Space) at both ends.
std::string_view trim(std::string_view text) {
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const platform::utf8::Step step = platform::utf8::decode_step(text, pos);
        if (!(step.valid && is_white_space(step.code_point))) {
            if (begin == std::string_view::npos) begin = pos;
            end = pos + step.length;
        }
        pos += step.length;
    }
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, end - begin);
}

}  // namespace

std::pair<std::string_view, std::string_view> junit_class_and_name_view(const TestDescriptor& descriptor) {
    const std::string_view name = descriptor.name.text();
    switch (descriptor.kind) {
        case TestKind::Unit: {
            // Splitting at every "::" and joining all parts but the last
            // again with "::" is cutting at the last "::" found by a
            // left-to-right scan (so ":::" keeps its extra colon on the right).
            std::size_t last = std::string_view::npos;
            for (std::size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2)) {
                last = at;
            }
            if (last == std::string_view::npos) return {"main", name};
            return {name.substr(0, last), name.substr(last + 2)};
        }
        case TestKind::Integration:
            return {"integration", name};
        case TestKind::Documentation: {
            const std::size_t at = name.find(" - ");
            if (at == std::string_view::npos) return {"documentation", trim(name)};
            return {trim(name.substr(0, at)), trim(name.substr(at + 3))};
        }
        case TestKind::Unknown:
            break;
    }
    return {"unknown", name};
}

std::pair<std::string, std::string> junit_class_and_name(const TestDescriptor& descriptor) {
    const auto [class_name, test_name] = junit_class_and_name_view(descriptor);
    return {std::string(class_name), std::string(test_name)};
}

void append_xml(std::string& out, std::string_view bytes, XmlEscape escape) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const platform::utf8::Step step = platform::utf8::decode_step(bytes, pos);
        std::string_view piece = bytes.substr(pos, step.length);
        if (!step.valid || !is_xml_char(step.code_point)) {
            piece = platform::utf8::kReplacementChar;
        } else if (escape != XmlEscape::None) {
            switch (step.code_point) {
                case '&': piece = "&amp;"; break;
                case '<': piece = "&lt;"; break;
                case '"': piece = "&quot;"; break;
                case '>':
                    if (escape == XmlEscape::Text) piece = "&gt;";
                    break;
                case '\n': piece = kLineFeedRef; break;
                case '\r': piece = kCarriageReturnRef; break;
                case '\t': piece = kTabRef; break;
                default: break;
            }
        }
        out += piece;
        pos += step.length;
    }
}

std::string xml_attribute_escape(std::string_view text) {
    std::string out;
    append_xml(out, text, XmlEscape::Attribute);
    return out;
}

std::string to_cdata(std::string_view output) {
    std::string out;
    append_cdata(out, output);
    return out;
}

void append_cdata(std::string& out, std::string_view output) {
    // One pass over the text does the splitting:
    //   "]]>" -> "]]" close open ">"
    //   "<?"  -> "<" close open "?"
    //   LF    -> close "&#xA;" open
    //   CR    -> close "&#xD;" open  (a reader would read a CR in CDATA as LF)
    // An opening that is directly followed by a closing (two line feeds in
    // a row) is an empty section of our own making and is left out. Only
    // the sections made here are dropped: a literal "<![CDATA[" in the
    // output is content like any other text, and the empty section that
    // the outer opening or closing completes (output that starts or ends
    // with a line feed) stays.
    std::string text;
    append_xml(text, output, XmlEscape::None);

    out += kCdataOpen;
    std::size_t inner_open_end = std::string::npos;  // end of the last opening made here
    const auto close_and_reopen = [&](std::string_view between) {
        if (out.size() == inner_open_end) {
            // The section opened last is still empty: drop it instead of
            // closing it.
            out.resize(out.size() - kCdataOpen.size());
        } else {
            out += kCdataClose;
        }
        out += between;
        out += kCdataOpen;
        inner_open_end = out.size();
    };

    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ']' && text.compare(pos, 3, "]]>") == 0) {
            out += "]]";
            close_and_reopen({});
            out += '>';
            pos += 3;
        } else if (c == '<' && text.compare(pos, 2, "<?") == 0) {
            out += '<';
            close_and_reopen({});
            out += '?';
            pos += 2;
        } else if (c == '\n') {
            close_and_reopen(kLineFeedRef);
            pos += 1;
        } else if (c == '\r') {
            close_and_reopen(kCarriageReturnRef);
            pos += 1;
        } else {
            out += c;
            pos += 1;
        }
    }
    out += kCdataClose;
}

void append_xml_number(std::string& out, double value) {
    if (std::optional<std::string> text = shortest_positional(value)) {
        out += *text;
    } else {
        out += value != value ? "NaN" : value < 0 ? "-INF" : "INF";
    }
}

std::string xml_number(double value) {
    std::string out;
    append_xml_number(out, value);
    return out;
}

JunitReport::JunitReport(std::unique_ptr<ReportSink> sink) : sink_(std::move(sink)) {}

IoStatus JunitReport::write_piece(std::string_view piece) {
    if (piece.find('\n') != std::string_view::npos) {
        fail_static("JUnit report piece contains a line feed");
    }
    return sink_->write_all(piece);
}

IoStatus JunitReport::on_discovery_start() {
    return platform::Error::custom(platform::ErrorKind::NotFound, "not yet implemented!");
}

IoStatus JunitReport::on_test_listed(const TestDescriptor&, std::string_view) {
    return platform::Error::custom(platform::ErrorKind::NotFound, "not yet implemented!");
}

IoStatus JunitReport::on_discovery_end(const DiscoveryCounts&) {
    return platform::Error::custom(platform::ErrorKind::NotFound, "not yet implemented!");
}

IoStatus JunitReport::on_run_start(std::size_t, std::optional<std::uint64_t>) {
    return write_piece("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

IoStatus JunitReport::on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                     const std::optional<Duration>& exec_time, std::string_view output,
                                     const ConsoleState& state) {
    // A passing test's output is written only with --show-output; without
    // it, holding every such output until the end would cost memory for
    // nothing.
    recorded_results_.push_back(RecordedResult{
        descriptor, outcome, exec_time.value_or(Duration{}),
        output_is_shown(outcome, state.show_output) ? std::string(output) : std::string()});
    return IoStatus::ok();
}

IoStatus JunitReport::write_pieces(std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) RUNNER_TRY(write_piece(piece));
    return IoStatus::ok();
}

IoStatus JunitReport::write_test_case(const RecordedResult& result, bool show_output) {
    const TestOutcome& outcome = result.outcome;
    if (outcome.kind == TestOutcome::Kind::Ignored) return IoStatus::ok();
    const auto [class_name, test_name] = junit_class_and_name_view(result.descriptor);
    const bool bench = outcome.kind == TestOutcome::Kind::Bench;
    std::string start = "<testcase classname=\"";
    if (bench) start += "benchmark::";
    append_xml(start, class_name, XmlEscape::Attribute);
    start += "\" name=\"";
    append_xml(start, test_name, XmlEscape::Attribute);
    start += "\" time=\"";
    append_xml_number(start, bench ? outcome.bench.ns_iter_summ.sum : result.exec_time.as_secs_f64());
    if (bench) {
        start += "\" />";
        return write_piece(start);
    }
    start += '"';

    // A passing test: the start, then "/>" or its output; a failed one: the
    // start, its failure element and its output, if any.
    const bool failed = outcome.kind != TestOutcome::Kind::Ok;
    const bool with_output = !result.output.empty() && (failed || show_output);
    std::string failure;
    if (failed) {
        start += '>';
        failure = "<failure ";
        if (outcome.kind == TestOutcome::Kind::FailedMessage) {
            failure += "message=\"";
            append_xml(failure, outcome.message, XmlEscape::Attribute);
            failure += "\" ";
        }
        failure += outcome.kind == TestOutcome::Kind::TimeLimitFailed ? "type=\"timeout\"/>" : "type=\"assert\"/>";
    }
    std::string cdata;
    if (with_output) append_cdata(cdata, result.output);
    if (failed) RUNNER_TRY(write_pieces({start, failure}));
    else RUNNER_TRY(write_pieces({start, with_output ? "><system-out>" : "/>"}));
    if (failed && with_output) RUNNER_TRY(write_piece("<system-out>"));
    if (with_output) RUNNER_TRY(write_pieces({cdata, "</system-out>"}));
    return failed || with_output ? write_piece("</testcase>") : IoStatus::ok();
}

IoResult<bool> JunitReport::on_run_end(const ConsoleState& state) {
    const auto run = [&]() -> IoStatus {
        std::vector<RecordedResult> results = std::move(recorded_results_);
        recorded_results_.clear();
        RUNNER_TRY(write_pieces(
            {"<testsuites>", joined({"<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"",
                                     DecimalDigits(state.failed), "\" tests=\"", DecimalDigits(state.total),
                                     "\" skipped=\"", DecimalDigits(state.ignored), "\" >"})}));
        for (const RecordedResult& result : results) {
            RUNNER_TRY(write_test_case(result, state.show_output));
        }
        RUNNER_TRY(write_pieces({"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>"}));
        return sink_->write_all("\n");
    };
    IoStatus status = run();
    if (!status.is_ok()) return status.error();
    return state.failed == 0;
}

IoStatus JunitReport::on_merged_doctest_times(double total, double compilation) {
    std::string report = "<report total_time=\"";
    append_xml_number(report, total);
    report += "\" compilation_time=\"";
    append_xml_number(report, compilation);
    report += "\"></report>";
    RUNNER_TRY(write_piece(report));
    return sink_->write_all("\n");
}

}  // namespace runner
