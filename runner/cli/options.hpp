// Run options: the parsed command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/time_limits.hpp"
#include "model/duration.hpp"

namespace runner {

enum class ColorMode { Auto = 0, Always = 1, Never = 2 };
enum class ReportFormat { Pretty = 0, Terse = 1, Json = 2, Junit = 3 };
enum class IgnoredMode { IncludeIgnored = 0, NotIgnored = 1, OnlyIgnored = 2 };

// One shard of a run spread over several processes: the shard keeps the
// selected tests whose position in the selected list is `index` modulo
// `total` (index < total).
struct TestShard {
    std::uint64_t index = 0;
    std::uint64_t total = 1;
};

// A report file written beside whatever the console shows (--report).
struct ReportFile {
    enum class Format { Junit = 0, Json = 1, Github = 2 };
    Format format = Format::Junit;
    std::filesystem::path path;  // as the operating system holds it
};

struct RunOptions {
    bool list = false;
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::NotIgnored;
    bool run_plain_tests = true;
    bool bench = false;
    bool exclude_expected_failures = false;
    bool force_run_in_process = false;
    bool fail_fast = false;
    std::optional<std::string> logfile;
    bool no_capture = false;
    bool show_output = false;
    ColorMode color = ColorMode::Auto;
    ReportFormat format = ReportFormat::Pretty;
    std::optional<std::size_t> test_threads;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<TimeLimits> time_limits;
    bool failures_abort = false;
    // Set by a test driver through the environment, never by the command line.
    std::optional<TestShard> shard;
    // Where the run also writes its JUnit document, whatever `format` says:
    // a path as the operating system holds it.
    std::optional<std::filesystem::path> junit_file;
    // TEST_TIMEOUT from a test driver: the whole program's time limit. The
    // run ends with its reports a little before it (run/engine.hpp).
    std::optional<Duration> driver_time_limit;

    // The additional options (their own section of the help text); each
    // has an environment variable a driver can set instead.
    bool isolate = false;              // --isolate, BREVOLL_ISOLATE
    std::optional<Duration> timeout;   // --timeout SECONDS, BREVOLL_TIMEOUT
    bool recover = false;              // --recover, BREVOLL_RECOVER
    std::uint32_t retries = 0;         // --retries N, BREVOLL_RETRIES
    std::vector<ReportFile> reports;   // --report FORMAT=PATH, BREVOLL_REPORT
    std::optional<std::size_t> durations;  // --durations N, BREVOLL_DURATIONS

    // Set by the console run and the driver variables, never by the
    // command line.
    // Every test's time is measured, even without --report-time (report
    // files and the slowest-tests list carry times; the console shows them
    // only as --report-time says).
    bool measure_times = false;
    // GITHUB_ACTIONS is "true": failures also become workflow commands on
    // the console, after the report.
    bool github_actions = false;
    // GITHUB_STEP_SUMMARY: the Markdown file a summary is appended to.
    std::optional<std::filesystem::path> github_step_summary;
    // GITHUB_WORKSPACE: the repository root that source paths are shown
    // relative to.
    std::optional<std::string> repository_root;
    // GITHUB_SERVER_URL, GITHUB_REPOSITORY and GITHUB_SHA, all three or none:
    // the summary links each failure to its line in the repository.
    std::optional<std::string> source_link_base;
};

enum class OptionKind { Flag, Value, RepeatedValue };

// The texts are views of the option tables, which live as long as the
// program.
struct OptionDefinition {
    std::string_view short_name;   // empty or one character
    std::string_view long_name;    // empty or at least two characters
    std::string_view hint;         // empty for flags
    std::string_view description;
    OptionKind kind = OptionKind::Flag;
};

struct Ready { RunOptions options; };
struct HelpShown {};
struct Rejected { std::string message; };
using ParseOutcome = std::variant<Ready, HelpShown, Rejected>;

}  // namespace runner
