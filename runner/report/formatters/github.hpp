// Reports for GitHub Actions: workflow commands that annotate failures and
// a Markdown summary for the job's page.
//
// Annotations, one line each, after the run, in the order tests finished:
//   ::error file={path},line={line},title={test name}::{failure report}
// for at most `max_annotations` failed tests (file and line are left out
// when the test has no source position), then, when more failed,
//   ::notice::{n} more failed tests are not annotated
// Escaping follows the workflow-command rules: in the data (after "::")
// "%" -> "%25", CR -> "%0D", LF -> "%0A"; in property values also
// ":" -> "%3A" and "," -> "%2C". Text that is not valid UTF-8 is read with
// U+FFFD for each invalid sequence.
//
// The summary (github_step_summary): a heading with the verdict, the counts,
// then a table of the failures (test, "file:line" linked to the line when a
// link base is known, type, first line of the message), the flaky tests and
// the ten slowest tests. It stays under `summary_limit` bytes: rows that do
// not fit are left out and a note says how many.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "report/report.hpp"

namespace runner {

std::string workflow_data_escape(std::string_view text);
std::string workflow_property_escape(std::string_view text);

// `path` relative to `root` when it lies inside it ("/" and "\" both count
// as separators there); otherwise unchanged. Separators become "/".
std::string repository_relative(std::string_view path, const std::optional<std::string>& root);

// Text for one cell of a Markdown table: on one line, with the characters
// that Markdown or HTML would read as syntax escaped.
std::string markdown_cell(std::string_view text);
void append_markdown_cell(std::string& out, std::string_view text);

struct GithubOptions {
    std::optional<std::string> repository_root;
    // "{server}/{owner}/{repository}/blob/{commit}": failures link to
    // "{base}/{path}#L{line}".
    std::optional<std::string> source_link_base;
    std::size_t max_annotations = 10;
    std::size_t summary_limit = 1024 * 1024 - 1;
    std::size_t slowest = 10;
};

class GithubReport final : public ReportFormatter {
public:
    // `commands` receives the workflow commands (none when null); the
    // summary is built into `summary` (none when null).
    GithubReport(GithubOptions options, std::unique_ptr<ReportSink> commands, std::shared_ptr<std::string> summary);

    IoStatus on_test_finished(const FinishedTest& finished, const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;

    struct Record {
        std::string name;
        std::string path;  // repository-relative; empty when unknown
        std::size_t line = 0;
        bool failed = false;
        bool ignored = false;
        std::string type;
        std::string headline;
        std::string text;
        std::optional<Duration> time;
        std::size_t failed_attempts = 0;
    };

private:
    GithubOptions options_;
    std::unique_ptr<ReportSink> commands_;
    std::shared_ptr<std::string> summary_;
    std::vector<Record> records_;
};

// The commands and the summary of a run's records (exposed for tests).
std::string github_annotations(const std::vector<GithubReport::Record>& records, const GithubOptions& options);
std::string github_step_summary(const std::vector<GithubReport::Record>& records, const ConsoleState& state,
                                const GithubOptions& options);

}  // namespace runner
