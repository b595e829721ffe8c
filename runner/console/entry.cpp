#include "console/entry.hpp"

#include <iostream>
#include <variant>

#include "cli/cli.hpp"
#include "cli/joined.hpp"
#include "cli/selection.hpp"
#include "console/console.hpp"
#include "console/driver.hpp"
#include "console/listing.hpp"
#include "console/recover_worker.hpp"
#include "platform/crash_report.hpp"
#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "run/child.hpp"
#include "run/failure.hpp"
#include "run/hooks.hpp"
#include "run/running_tests.hpp"
#include "run/thread.hpp"

namespace runner {

namespace {

constexpr int kFailureStatus = 101;

// "error: {message}" on a line of its own.
void write_error_line(const SuiteEnvironment& env, std::string_view message) {
    env.write_error(joined({"error: ", message, "\n"}));
}

void write_io_error(const SuiteEnvironment& env, const IoError& error) {
    env.write_error(joined({"error: io error when listing tests: ", error.diagnostic(), "\n"}));
}

// Takes the failure hook out again however the run ends, including a failure
// signal escaping the console run.
class FailureHookReset {
public:
    explicit FailureHookReset(const SuiteEnvironment& env) : env_(env) {}
    FailureHookReset(const FailureHookReset&) = delete;
    FailureHookReset& operator=(const FailureHookReset&) = delete;
    ~FailureHookReset() { env_.reset_failure_hook(); }

private:
    const SuiteEnvironment& env_;
};

// Flushes what the run wrote before the status goes back to the caller.
// While a test's worker is still running (left behind by fail-fast or by an
// I/O error that stopped the run), the process ends here at once instead:
// returning would run exit work that could pull shared state away from under
// that worker.
int finish(int status) {
    if (status != 0 && any_test_running()) platform::exit_process(status);
    std::cout.flush();
    (void)platform::flush_stdout();
    (void)platform::flush_stderr();
    return status;
}

bool is_static_kind(const TestFunction& function) {
    return std::holds_alternative<PlainTest>(function) || std::holds_alternative<PlainBench>(function);
}

int list_or_run(const RunOptions& options, std::vector<TestCase> tests, const SuiteEnvironment& env) {
    if (options.list) {
        const IoStatus listed = env.list(options, std::move(tests));
        if (!listed.is_ok()) {
            write_io_error(env, listed.error());
            return kFailureStatus;
        }
        return 0;
    }

    IoResult<bool> result = [&]() -> IoResult<bool> {
        if (options.no_capture) return env.run(options, std::move(tests));
        // Both hooks are in place before the first worker starts.
        env.install_capture_hooks();
        FailureHookReset reset(env);
        return env.run(options, std::move(tests));
    }();
    if (!result.is_ok()) {
        // The same text as for a listing, although nothing was listed.
        write_io_error(env, result.error());
        return kFailureStatus;
    }
    return result.value() ? 0 : kFailureStatus;
}

}  // namespace

SuiteEnvironment SuiteEnvironment::process() {
    SuiteEnvironment env;
    env.parse = [](const std::vector<std::string>& arguments) { return parse_command_line(arguments); };
    env.list = [](const RunOptions& options, std::vector<TestCase> tests) {
        return list_tests(options, std::move(tests));
    };
    env.run = [](const RunOptions& options, std::vector<TestCase> tests) {
        // A test that asks the process to exit during the run ends it with
        // the failure status and names the tests still running.
        const RunInProgress in_progress;
        // A crash names the test on the crashing thread on standard error.
        platform::install_crash_reporter();
        return run_console(options, std::move(tests));
    };
    env.write_error = [](std::string_view text) {
        std::lock_guard<std::recursive_mutex> guard(stderr_lock());
        // Nowhere left to report a failing standard error.
        (void)platform::write_stderr(text);
        (void)platform::flush_stderr();
    };
    env.install_capture_hooks = [] {
        install_stream_capture();
        install_failure_hook();
        install_thread_start_hook();
    };
    env.reset_failure_hook = [] { runner::reset_failure_hook(); };
    env.driver_env = process_driver_env();
    return env;
}

void prepare_entry_thread() {
    // Failure reports name the thread that runs the entry "main".
    if (!current_thread_has_name()) set_current_thread_name("main");
    // Reports and test output are bytes (no "\r\n" on Windows), from here on.
    platform::use_binary_standard_streams();
}

int suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                      std::optional<Settings> settings, const SuiteEnvironment& env) {
    ParseOutcome outcome = env.parse(arguments);
    if (const auto* rejected = std::get_if<Rejected>(&outcome)) {
        write_error_line(env, rejected->message);
        return kFailureStatus;
    }
    if (std::holds_alternative<HelpShown>(outcome)) return 0;
    RunOptions options = std::move(std::get<Ready>(outcome).options);
    if (settings) {
        options.show_output = settings->show_output;
        options.failures_abort = settings->isolate;
    }

    // Made where it stays (no settings without driver variables to read).
    std::variant<DriverSettings, Rejected> read =
        env.driver_env ? read_driver_settings(env.driver_env) : std::variant<DriverSettings, Rejected>();
    if (const auto* rejected = std::get_if<Rejected>(&read)) {
        write_error_line(env, rejected->message);
        return kFailureStatus;
    }
    DriverSettings& driver = std::get<DriverSettings>(read);
    if (env.driver_env) {
        apply_driver_settings(driver, options);
        // A listing writes no JUnit document: nothing to get ready for it.
        if (options.list) driver.xml_output_file.reset();
    }
    // A report file that cannot be written is found here, before any test
    // runs.
    if (const std::optional<std::string> problem = announce_run_start(driver)) {
        write_error_line(env, *problem);
        return kFailureStatus;
    }
    if (!options.list) {
        if (const std::optional<std::string> problem = prepare_report_files(options)) {
            write_error_line(env, *problem);
            // The premature-exit marker made above goes again: the run ends
            // in an orderly way, before any test.
            (void)announce_run_end(driver);
            return kFailureStatus;
        }
    }
    // A filter that names nothing (often a mistyped name or pattern) would
    // otherwise pass unnoticed as an empty, successful run.
    for (const std::string& filter : unmatched_filters(options, tests)) env.write_error(unmatched_filter_note(filter));
    const int status = list_or_run(options, std::move(tests), env);
    // Reached only on an orderly end: a process that ends inside the run
    // leaves the premature-exit file for the driver to see.
    if (const std::optional<std::string> problem = announce_run_end(driver)) {
        write_error_line(env, *problem);
        return kFailureStatus;
    }
    return status;
}

int run_suite(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
              std::optional<Settings> settings) {
    prepare_entry_thread();
    // A failure signal that escapes from here (a malformed environment
    // variable, an internal error of the runner such as an owned test under
    // isolation) has written its report when it was raised; any other
    // exception gets its report from catch_failure. Either way the status is
    // the failure status, never std::terminate.
    int status = kFailureStatus;
    const std::optional<FailurePayload> failure = catch_failure([&] {
        // Isolated tests run in children of this executable (the suite's
        // isolation, --isolate, the ISOLATED marker and tests that must end
        // their process); when this process is such a child, it runs its one
        // test and ends here (child.hpp).
        (void)maybe_run_as_child(tests);
        // A worker of a run under --recover runs the tests its parent names
        // and streams their results back (recover_worker.hpp).
        if (const std::optional<RecoverWorkerRequest> worker = take_recover_worker_request()) {
            status = run_recover_worker(*worker, arguments, std::move(tests), settings);
            return;
        }
        status = suite_exit_status(arguments, std::move(tests), settings, SuiteEnvironment::process());
    });
    if (failure) status = kFailureStatus;
    return finish(status);
}

int run_static_suite(const TestCase* const* table, std::size_t count) {
    prepare_entry_thread();
    // An argument that is not valid Unicode or a table with a non-static
    // test stops here with a failure signal; run_suite deals with what
    // escapes from the run itself. Either way the status is the failure
    // status.
    int status = kFailureStatus;
    const std::optional<FailurePayload> failure = catch_failure([&] {
        IoResult<std::vector<std::string>> arguments = platform::process_arguments();
        if (!arguments.is_ok()) fail(joined({"invalid process argument: ", arguments.error().diagnostic()}));

        std::vector<TestCase> tests;
        tests.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const TestCase& entry = *table[i];
            if (!is_static_kind(entry.function)) {
                fail_static("non-static tests passed to the static test entry: only plain test and "
                            "benchmark functions are allowed");
            }
            tests.push_back(TestCase{entry.descriptor, entry.function});
        }
        status = run_suite(arguments.value(), std::move(tests), std::nullopt);
    });
    if (failure) status = kFailureStatus;
    return finish(status);
}

}  // namespace runner
