#include "console/console.hpp"

#include <mutex>
#include <variant>

#include "model/model.hpp"
#include "platform/platform.hpp"
#include "platform/stdout_diversion.hpp"
#include "report/formatters/durations.hpp"
#include "report/formatters/factory.hpp"
#include "report/formatters/github.hpp"
#include "report/formatters/junit_file.hpp"
#include "report/tee.hpp"
#include "run/capture.hpp"
#include "run/running_tests.hpp"
#include "runner/failure.hpp"
#include "term/terminal.hpp"

namespace runner {

std::unique_ptr<ReportSink> open_report_sink() {
    // Standard output always has a terminal: a capability terminal for TERM,
    // else the Windows console.
    return term::open_stdout_terminal();
}

namespace {

// Diversions that stay until the process ends (guarded by stdout_lock).
// Never destroyed, so that exit work cannot end them early either.
std::vector<std::unique_ptr<platform::StdoutDiversion>>& kept_diversions() {
    static auto* kept = new std::vector<std::unique_ptr<platform::StdoutDiversion>>;
    return *kept;
}

class DivertedStdoutSink final : public ReportSink {
public:
    explicit DivertedStdoutSink(std::unique_ptr<platform::StdoutDiversion> diversion)
        : diversion_(std::move(diversion)) {}
    ~DivertedStdoutSink() override {
        // Standard output keeps pointing at standard error until the process
        // ends: workers left behind (fail-fast, an I/O error), detached
        // threads and exit work may still write, and nothing may follow the
        // report's last line. The report's copy of standard output is
        // released with the process.
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        kept_diversions().push_back(std::move(diversion_));
    }
    DivertedStdoutSink(const DivertedStdoutSink&) = delete;
    DivertedStdoutSink& operator=(const DivertedStdoutSink&) = delete;

    IoStatus write_all(std::string_view bytes) override { return diversion_->write_all(bytes); }
    // Every write has reached the OS already.
    IoStatus flush() override { return IoStatus::ok(); }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t /*colour*/) override { return false; }
    IoResult<bool> reset_colours() override { return false; }

private:
    std::unique_ptr<platform::StdoutDiversion> diversion_;
};

bool is_machine_readable(ReportFormat format) { return format == ReportFormat::Json || format == ReportFormat::Junit; }

// A sink another owner keeps open (the console's, for what follows its
// report).
class BorrowedSink final : public ReportSink {
public:
    explicit BorrowedSink(ReportSink* sink) : sink_(sink) {}
    IoStatus write_all(std::string_view bytes) override { return sink_->write_all(bytes); }
    IoStatus flush() override { return sink_->flush(); }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t) override { return false; }
    IoResult<bool> reset_colours() override { return false; }

private:
    ReportSink* sink_;
};

// Standard error, under its lock.
class StderrSink final : public ReportSink {
public:
    IoStatus write_all(std::string_view bytes) override {
        std::lock_guard<std::recursive_mutex> guard(stderr_lock());
        return platform::write_stderr(bytes);
    }
    IoStatus flush() override {
        std::lock_guard<std::recursive_mutex> guard(stderr_lock());
        return platform::flush_stderr();
    }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t) override { return false; }
    IoResult<bool> reset_colours() override { return false; }
};

// A report file of the run and the bytes it will hold.
struct PendingReportFile {
    ReportFile::Format format = ReportFile::Format::Junit;
    std::filesystem::path path;
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
};

std::vector<PendingReportFile> pending_report_files(const RunOptions& options) {
    std::vector<PendingReportFile> files;
    // The test driver's JUnit file is one more --report junit=PATH.
    if (options.junit_file) files.push_back(PendingReportFile{ReportFile::Format::Junit, *options.junit_file});
    for (const ReportFile& file : options.reports) files.push_back(PendingReportFile{file.format, file.path});
    return files;
}

GithubOptions github_options(const RunOptions& options) {
    GithubOptions github;
    github.repository_root = options.repository_root;
    github.source_link_base = options.source_link_base;
    return github;
}

std::unique_ptr<ReportFormatter> make_file_formatter(const PendingReportFile& file, const GithubOptions& github,
                                                     const ConsoleEnvironment& env) {
    auto sink = std::make_unique<StringSink>(file.bytes);
    switch (file.format) {
        case ReportFile::Format::Junit:
            return std::make_unique<JunitFileReport>(std::move(sink), iso8601_utc(env.wall_clock()), env.host_name());
        case ReportFile::Format::Github:
            return std::make_unique<GithubReport>(github, std::move(sink), nullptr);
        case ReportFile::Format::Json:
            break;
    }
    FormatterOptions json;
    json.format = ReportFormat::Json;
    return make_formatter(json, std::move(sink));
}

// The run's events as the engine hands them over. (A named type rather
// than a lambda: the name it carries into the program is its own, not the
// console run's whole signature.)
struct RunEventHandler {
    ConsoleState* state;
    ReportFormatter* formatter;
    IoStatus operator()(const RunEvent& event) const { return handle_run_event(*state, *formatter, event); }
};

}  // namespace

IoResult<std::unique_ptr<ReportSink>> open_diverted_report_sink() {
    std::lock_guard<std::recursive_mutex> guard(stdout_lock());
    IoResult<std::unique_ptr<platform::StdoutDiversion>> diversion = platform::divert_stdout_to_stderr();
    if (!diversion.is_ok()) return diversion.error();
    return std::unique_ptr<ReportSink>(std::make_unique<DivertedStdoutSink>(std::move(diversion).value()));
}


bool colour_enabled(const RunOptions& options, bool stdout_is_terminal) {
    switch (options.color) {
        case ColorMode::Always: return true;
        case ColorMode::Never: return false;
        case ColorMode::Auto: break;
    }
    return !options.no_capture && stdout_is_terminal;
}

bool colour_enabled(const RunOptions& options) {
    if (options.color != ColorMode::Auto) return colour_enabled(options, false);
    return colour_enabled(options, platform::stdout_is_terminal());
}

std::size_t bench_column_width(const std::vector<TestCase>& tests) {
    // Each test's key is its name length when it is a benchmark, else 0; the
    // greatest key wins (the last among equals) and the width is the
    // winner's name length. Only benchmark names are ever padded to it.
    const TestCase* winner = nullptr;
    std::size_t best_key = 0;
    for (const TestCase& test : tests) {
        const std::size_t key = is_bench_kind(test.function) ? test.descriptor.name.text().size() : 0;
        if (winner == nullptr || key >= best_key) {
            winner = &test;
            best_key = key;
        }
    }
    return winner == nullptr ? 0 : winner->descriptor.name.text().size();
}

FormatterOptions run_formatter_options(const RunOptions& options, bool use_colour, std::size_t column_width,
                                       bool multithreaded) {
    FormatterOptions formatter;
    formatter.format = options.format;
    formatter.use_colour = use_colour;
    formatter.column_width = column_width;
    formatter.multithreaded = multithreaded;
    formatter.time_limits = options.time_limits;
    return formatter;
}

bool summary_shows_outputs(ReportFormat format) {
    switch (format) {
        case ReportFormat::Pretty:
        case ReportFormat::Terse:
            return true;
        case ReportFormat::Json:
        case ReportFormat::Junit:
            break;
    }
    return false;
}

IoStatus handle_run_event(ConsoleState& state, ReportFormatter& formatter, const RunEvent& event) {
    if (const auto* filtered = std::get_if<FilteredOut>(&event)) {
        state.filtered_out = filtered->count;
        return IoStatus::ok();
    }
    if (const auto* start = std::get_if<RunStart>(&event)) {
        state.total = start->test_count;
        // Room for every test to pass, taken once: growing the list step by
        // step would copy it again and again while tests run.
        if (state.keeps_successes()) state.success_list.reserve(start->test_count);
        return formatter.on_run_start(start->test_count, start->shuffle_seed);
    }
    if (const auto* test_start = std::get_if<TestStart>(&event)) {
        return formatter.on_test_start(test_start->descriptor);
    }
    if (const auto* timeout = std::get_if<TestTimeout>(&event)) {
        return formatter.on_test_timeout(timeout->descriptor, timeout->limit);
    }
    const TestFinished& finished = std::get<TestFinished>(event);
    const FinishedTest& completed = finished.completed;
    RUNNER_TRY(state.log_result(completed));
    if (finished.next_start_follows) formatter.on_start_follows_result();
    if (finished.next_result_follows) formatter.on_result_follows_result();
    state.reporting_attempts = &completed.failed_attempts;
    const IoStatus reported = formatter.on_test_finished(completed, state);
    state.reporting_attempts = nullptr;
    RUNNER_TRY(reported);
    state.record_result(completed);
    return IoStatus::ok();
}

bool run_measures_times(const RunOptions& options) {
    return options.measure_times || options.junit_file || !options.reports.empty() || options.durations ||
           options.github_actions || options.github_step_summary;
}

IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests) {
    return run_console(options, std::move(tests), ConsoleEnvironment{});
}

IoResult<bool> run_console(const RunOptions& given, std::vector<TestCase> tests, const ConsoleEnvironment& env) {
    RunOptions options = given;
    options.measure_times = run_measures_times(given);
    const std::size_t column_width = bench_column_width(tests);
    // The default (TEST_THREADS) is read only when the option is absent.
    const bool multithreaded = (options.test_threads ? *options.test_threads : env.default_threads()) > 1;

    std::unique_ptr<ReportSink> sink;
    if (is_machine_readable(options.format)) {
        IoResult<std::unique_ptr<ReportSink>> opened = env.open_machine_sink();
        if (!opened.is_ok()) return opened.error();
        sink = std::move(opened).value();
    } else {
        sink = env.open_sink();
    }
    // The formatter owns the sink; this pointer is only used for the final
    // flush, which brings out errors of output still held in buffers.
    ReportSink* sink_view = sink.get();
    std::unique_ptr<ReportFormatter> formatter = make_formatter(
        run_formatter_options(options, env.use_colour(options), column_width, multithreaded), std::move(sink));
    // The console's times: measured for report files and the slowest-tests
    // list, shown only as --report-time says.
    const bool hide_times = options.measure_times && !options.time_limits;
    if (options.durations || hide_times) {
        formatter = std::make_unique<DurationsFormatter>(
            std::move(formatter), sink_view, is_machine_readable(options.format) ? std::nullopt : options.durations,
            hide_times);
    }
    // Report files, whatever the console's format: built in memory alongside
    // the console report and written once the run is over.
    std::vector<PendingReportFile> files = pending_report_files(options);
    const GithubOptions github = github_options(options);
    for (PendingReportFile& file : files) {
        formatter = std::make_unique<TeeFormatter>(std::move(formatter), make_file_formatter(file, github, env));
    }
    // Under GitHub Actions: failures as workflow commands after the console
    // report (on standard error when standard output carries a
    // machine-readable report) and the summary for the job's page.
    std::shared_ptr<std::string> step_summary;
    if (options.github_actions || options.github_step_summary) {
        std::unique_ptr<ReportSink> commands;
        if (options.github_actions) {
            if (is_machine_readable(options.format)) {
                commands = std::make_unique<StderrSink>();
            } else {
                commands = std::make_unique<BorrowedSink>(sink_view);
            }
        }
        if (options.github_step_summary) step_summary = std::make_shared<std::string>();
        formatter = std::make_unique<TeeFormatter>(
            std::move(formatter),
            std::make_unique<GithubReport>(github, std::move(commands), step_summary));
    }

    ConsoleState state;
    if (options.logfile) {
        IoResult<std::unique_ptr<platform::OutputFile>> log = platform::create_output_file(*options.logfile);
        if (!log.is_ok()) return log.error();
        state.log = std::move(log).value();
    }
    state.show_output = options.show_output;
    state.summary_shows_outputs = summary_shows_outputs(options.format);

    const auto start = env.now();
    RUNNER_TRY(env.execute(options, std::move(tests), RunEventHandler{&state, formatter.get()}));
    state.exec_time = Duration::from_chrono(env.now() - start);

    if (!(options.fail_fast || state.current_test_count() == state.total)) {
        fail_static("assertion failed: opts.fail_fast || st.current_test_count() == st.total");
    }

    IoResult<bool> verdict = formatter->on_run_end(state);
    if (!verdict.is_ok()) return verdict;
    RUNNER_TRY(sink_view->flush());
    if (state.log) RUNNER_TRY(state.log->flush());
    // Written under a temporary name of this process's own and moved into
    // place: a reader finds a whole document, whatever other processes write
    // to the same path at the same time.
    for (const PendingReportFile& file : files) RUNNER_TRY(platform::publish_file(file.path, *file.bytes));
    if (step_summary && !step_summary->empty()) {
        RUNNER_TRY(platform::append_to_file(*options.github_step_summary, *step_summary));
    }
    return verdict;
}

}  // namespace runner
