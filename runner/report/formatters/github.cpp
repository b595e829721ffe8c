/*
 * Builds GitHub Actions output from finished tests. GithubReport::on_test_finished turns each
 * finished test into a Record, in the order tests finish. on_run_end turns all the records into
 * workflow commands, written to the commands sink, and a Markdown step summary, stored in the
 * shared string. Escaping helpers first make text valid UTF-8, then either percent-escape it for
 * commands or escape it for table cells. SummaryRows holds the summary to a byte budget by
 * counting rows that no longer fit.
 */
#include "report/formatters/github.hpp"

#include "cli/joined.hpp"
#include "platform/utf8.hpp"
#include "report/formatters/failure_text.hpp"

namespace runner {

namespace {

// Each byte is handled once, so an existing "%0A" becomes "%250A" and is never read as an escape.
// Bytes of valid multi-byte UTF-8 are all at or above 0x80 and pass through unchanged.
void append_escaped(std::string& out, std::string_view text, bool property) {
    const std::string valid = platform::utf8::lossy(text);
    for (const char c : valid) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            case ':': out += property ? "%3A" : ":"; break;
            case ',': out += property ? "%2C" : ","; break;
            default: out += c; break;
        }
    }
}

// Both separators count so Windows paths such as "D:\a\r" are handled like POSIX ones.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The step summary's tables, cut to a budget: rows are added while they
// fit; once one does not, it and every later row are only counted, and no
// later heading is added.
class SummaryRows {
public:
    // The budget caps the total size of out_, including the text already in it before the first
    // row.
    SummaryRows(std::string& out, std::size_t budget) : out_(out), budget_(budget) {}
    void heading(std::string_view heading);
    void add(std::string_view row);
    std::size_t left_out() const { return left_out_; }

private:
    std::string& out_;
    std::size_t budget_;
    // Once this is nonzero it never drops, so no row is added after a gap in a table.
    std::size_t left_out_ = 0;
};

void SummaryRows::heading(std::string_view heading) {
    // A heading that does not fit, or that comes after a left-out row, is dropped without being
    // counted in left_out_.
    if (left_out_ == 0 && out_.size() + heading.size() <= budget_) out_ += heading;
}

void SummaryRows::add(std::string_view row) {
    // With a budget of 100 and 90 bytes already written, a 15-byte row reaches 105 and is counted.
    // A later 5-byte row that would fit is counted too.
    if (left_out_ > 0 || out_.size() + row.size() > budget_) {
        ++left_out_;
        return;
    }
    out_ += row;
}

}  // namespace

std::string workflow_data_escape(std::string_view text) {
    std::string out;
    append_escaped(out, text, false);
    return out;
}

std::string workflow_property_escape(std::string_view text) {
    std::string out;
    append_escaped(out, text, true);
    return out;
}

// Trailing separators are trimmed from the root, but at least one character is kept. The path must
// then have a separator right after the root, so "/w/r" matches "/w/r/a.cpp" but not
// "/w/rx/a.cpp". A path equal to the root stays whole.
std::string repository_relative(std::string_view path, const std::optional<std::string>& root) {
    std::string_view rest = path;
    if (root && !root->empty()) {
        std::string_view base = *root;
        while (base.size() > 1 && is_separator(base.back())) base.remove_suffix(1);
        if (path.size() > base.size() && path.substr(0, base.size()) == base && is_separator(path[base.size()])) {
            rest = path.substr(base.size() + 1);
        }
    }
    std::string out(rest);
    for (char& c : out) {
        // Backslashes become "/" whether or not the root matched.
        if (c == '\\') c = '/';
    }
    return out;
}

std::string markdown_cell(std::string_view text) {
    std::string out;
    append_markdown_cell(out, text);
    return out;
}

// CR and LF each become one space, so "\r\n" gives two spaces. "&" becomes an entity, so an
// existing "&amp;" shows as written.
void append_markdown_cell(std::string& out, std::string_view text) {
    const std::string valid = platform::utf8::lossy(text);
    for (const char c : valid) {
        switch (c) {
            case '\r':
            case '\n': out += ' '; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // The backslash itself is escaped too, so a literal "\" cannot escape the character
            // after it.
            case '\\': case '|': case '*': case '_': case '`': case '[': case ']': case '#': case '~': case '!':
                out += '\\';
                out += c;
                break;
            default: out += c; break;
        }
    }
}

// Only failed records are turned into commands, in record order. With max_annotations at 0, every
// failure is only counted and the notice alone is written. The message is the full failure text,
// or the headline when the text is empty.
std::string github_annotations(const std::vector<GithubReport::Record>& records, const GithubOptions& options) {
    std::string out;
    std::size_t written = 0;
    std::size_t left_out = 0;
    for (const GithubReport::Record& record : records) {
        if (!record.failed) continue;
        // An equality test is enough because written starts at 0 and grows by one per error line.
        if (written == options.max_annotations) {
            ++left_out;
            continue;
        }
        ++written;
        out += "::error ";
        if (!record.path.empty()) {
            out += "file=";
            append_escaped(out, record.path, true);
            append_joined(out, {",line=", DecimalDigits(record.line), ","});
        }
        out += "title=";
        append_escaped(out, record.name, true);
        out += "::";
        append_escaped(out, record.text.empty() ? record.headline : record.text, false);
        out += '\n';
    }
    if (left_out > 0) {
        append_joined(out, {"::notice::", DecimalDigits(left_out), " more failed tests are not annotated\n"});
    }
    return out;
}

std::string github_step_summary(const std::vector<GithubReport::Record>& records, const ConsoleState& state,
                                const GithubOptions& options) {
    std::size_t flaky = 0;
    std::size_t failed = 0;
    for (const GithubReport::Record& record : records) {
        if (record.failed) ++failed;
        if (!record.failed && record.failed_attempts > 0) ++flaky;
    }
    // The verdict and most counts come from the console state. The flaky count comes from the
    // records: tests that did not fail but had failed attempts.
    std::string out = state.failed == 0 ? "## Test results: passed\n\n" : "## Test results: failed\n\n";
    append_joined(out, {DecimalDigits(state.passed), " passed; ", DecimalDigits(state.failed), " failed; ",
                        DecimalDigits(state.ignored), " ignored; ", DecimalDigits(flaky), " flaky; ",
                        DecimalDigits(state.measured), " measured; ", DecimalDigits(state.filtered_out),
                        " filtered out"});
    if (state.exec_time) append_joined(out, {"; finished in ", seconds_text(*state.exec_time)});
    out += "\n";

    // Rows are added while they fit; the room for the notes is kept back.
    constexpr std::size_t kNoteRoom = 256;
    // With the default limit, 1048575 - 256 leaves 1048319 bytes for the headings and rows; the
    // cut note goes into the kept-back room. A limit of 256 or less gives a budget of 0, so every
    // heading and row is left out.
    const std::size_t budget = options.summary_limit > kNoteRoom ? options.summary_limit - kNoteRoom : 0;
    SummaryRows rows(out, budget);
    std::string row;
    if (failed > 0) {
        rows.heading("\n### Failures\n\n| Test | Location | Type | Message |\n| --- | --- | --- | --- |\n");
        for (const GithubReport::Record& record : records) {
            if (!record.failed) continue;
            row = "| ";
            append_markdown_cell(row, record.name);
            row += " | ";
            if (!record.path.empty()) {
                // The link text is escaped for Markdown, but the link target uses the raw path and
                // line.
                if (options.source_link_base) row += '[';
                append_markdown_cell(row, record.path);
                append_joined(row, {":", DecimalDigits(record.line)});
                if (options.source_link_base) {
                    append_joined(row, {"](", *options.source_link_base, "/", record.path, "#L",
                                        DecimalDigits(record.line), ")"});
                }
            }
            append_joined(row, {" | ", record.type, " | "});
            append_markdown_cell(row, record.headline);
            row += " |\n";
            rows.add(row);
        }
    }
    if (flaky > 0) {
        rows.heading("\n### Flaky tests\n\n| Test | Failed attempts |\n| --- | --- |\n");
        for (const GithubReport::Record& record : records) {
            if (record.failed || record.failed_attempts == 0) continue;
            row = "| ";
            append_markdown_cell(row, record.name);
            // Shown as "k of k+1": the failed attempts plus the final, successful one.
            append_joined(row, {" | ", DecimalDigits(record.failed_attempts), " of ",
                                DecimalDigits(record.failed_attempts + 1), " |\n"});
            rows.add(row);
        }
    }
    std::vector<TimedTest> timed;
    for (const GithubReport::Record& record : records) {
        // Ignored tests and tests without a measured time are not ranked; failed tests are.
        if (record.time && !record.ignored) timed.push_back(TimedTest{record.name, *record.time});
    }
    timed = slowest_tests(timed, options.slowest);
    if (!timed.empty()) {
        rows.heading("\n### Slowest tests\n\n| Test | Time |\n| --- | ---: |\n");
        for (const TimedTest& test : timed) {
            row = "| ";
            append_markdown_cell(row, test.name);
            append_joined(row, {" | ", seconds_text(test.time), " |\n"});
            rows.add(row);
        }
    }
    if (rows.left_out() > 0) {
        // The note is added straight to out, outside the budget, using the room kept back for it.
        append_joined(out, {"\n_The summary was cut to stay under 1 MiB: ", DecimalDigits(rows.left_out()),
                            " more rows are not shown; the test report has every result._\n"});
    }
    return out;
}

GithubReport::GithubReport(GithubOptions options, std::unique_ptr<ReportSink> commands,
                           std::shared_ptr<std::string> summary)
    : options_(std::move(options)), commands_(std::move(commands)), summary_(std::move(summary)) {}

IoStatus GithubReport::on_test_finished(const FinishedTest& finished, const ConsoleState& /*state*/) {
    Record& record = records_.emplace_back();
    record.name = finished.descriptor.name.text();
    if (!finished.descriptor.source_path.empty()) {
        // Path and line are set only when the source path is known; otherwise path stays empty and
        // the annotation has no file or line.
        record.path = repository_relative(finished.descriptor.source_path, options_.repository_root);
        record.line = finished.descriptor.start_line;
    }
    record.failed = finished.outcome.is_failure();
    record.ignored = finished.outcome.kind == TestOutcome::Kind::Ignored;
    // Type, headline and text are filled only for failures, all taken from the outcome and the
    // captured stdout.
    if (record.failed) {
        record.type = std::string(failure_type(finished.outcome));
        record.headline = failure_headline(finished.outcome, finished.stdout_bytes);
        record.text = failure_text(finished.outcome, finished.stdout_bytes);
    }
    record.time = finished.exec_time;
    record.failed_attempts = finished.failed_attempts.size();
    return IoStatus::ok();
}

IoResult<bool> GithubReport::on_run_end(const ConsoleState& state) {
    // Commands go out only when there is a sink and at least one failure; each write is followed
    // by a flush.
    if (commands_) {
        const std::string commands = github_annotations(records_, options_);
        if (!commands.empty()) {
            RUNNER_TRY(commands_->write_all(commands));
            RUNNER_TRY(commands_->flush());
        }
    }
    // The summary is built on every run, even when nothing failed.
    if (summary_) *summary_ = github_step_summary(records_, state, options_);
    return state.failed == 0;
}

}  // namespace runner
