#include "console/console.hpp"

#include <variant>

#include "platform/platform.hpp"
#include "report/formatters/json.hpp"
#include "report/formatters/junit.hpp"
#include "report/formatters/pretty.hpp"
#include "report/formatters/terse.hpp"
#include "runner/failure.hpp"
#include "term/terminal.hpp"

namespace runner {

std::unique_ptr<ReportSink> open_report_sink() {
    // Standard output always has a terminal: a capability terminal for TERM,
    // else the Windows console.
    return term::open_stdout_terminal();
}

bool colour_enabled_for(const RunOptions& options) { return term::colour_enabled(options); }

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

std::unique_ptr<ReportFormatter> make_run_formatter(const RunOptions& options, std::unique_ptr<ReportSink> sink,
                                                    bool use_colour, std::size_t column_width, bool multithreaded) {
    switch (options.format) {
        case ReportFormat::Terse:
            return std::make_unique<TerseReport>(std::move(sink), use_colour, column_width, multithreaded);
        case ReportFormat::Json:
            return std::make_unique<JsonReport>(std::move(sink));
        case ReportFormat::Junit:
            return std::make_unique<JunitReport>(std::move(sink));
        case ReportFormat::Pretty:
            break;
    }
    return std::make_unique<PrettyReport>(std::move(sink), use_colour, column_width, multithreaded,
                                          options.time_limits);
}

IoStatus handle_run_event(ConsoleState& state, ReportFormatter& formatter, const RunEvent& event) {
    if (const auto* filtered = std::get_if<FilteredOut>(&event)) {
        state.filtered_out = filtered->count;
        return IoStatus::ok();
    }
    if (const auto* start = std::get_if<RunStart>(&event)) {
        state.total = start->test_count;
        return formatter.on_run_start(start->test_count, start->shuffle_seed);
    }
    if (const auto* test_start = std::get_if<TestStart>(&event)) {
        return formatter.on_test_start(test_start->descriptor);
    }
    if (const auto* timeout = std::get_if<TestTimeout>(&event)) {
        return formatter.on_test_timeout(timeout->descriptor);
    }
    const FinishedTest& completed = std::get<TestFinished>(event).completed;
    RUNNER_TRY(state.log_result(completed));
    RUNNER_TRY(formatter.on_test_result(completed.descriptor, completed.outcome, completed.exec_time,
                                        completed.stdout_bytes, state));
    state.record_result(completed);
    return IoStatus::ok();
}

IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests) {
    return run_console(options, std::move(tests), ConsoleEnvironment{});
}

IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests, const ConsoleEnvironment& env) {
    const std::size_t column_width = bench_column_width(tests);
    const bool multithreaded = options.test_threads.value_or(env.default_threads()) > 1;

    std::unique_ptr<ReportSink> sink = env.open_sink();
    // The formatter owns the sink; this pointer is only used for the final
    // flush, which brings out errors of output still held in buffers.
    ReportSink* sink_view = sink.get();
    std::unique_ptr<ReportFormatter> formatter =
        make_run_formatter(options, std::move(sink), env.use_colour(options), column_width, multithreaded);

    ConsoleState state;
    if (options.logfile) {
        IoResult<std::unique_ptr<platform::OutputFile>> log = platform::create_output_file(*options.logfile);
        if (!log.is_ok()) return log.error();
        state.log = std::move(log).value();
    }
    state.show_output = options.show_output;

    const auto start = env.now();
    RUNNER_TRY(env.execute(options, std::move(tests),
                           [&](const RunEvent& event) { return handle_run_event(state, *formatter, event); }));
    state.exec_time = Duration::from_chrono(env.now() - start);

    if (!(options.fail_fast || state.current_test_count() == state.total)) {
        fail_static("assertion failed: opts.fail_fast || st.current_test_count() == st.total");
    }

    IoResult<bool> verdict = formatter->on_run_end(state);
    if (!verdict.is_ok()) return verdict;
    RUNNER_TRY(sink_view->flush());
    if (state.log) RUNNER_TRY(state.log->flush());
    return verdict;
}

}  // namespace runner
