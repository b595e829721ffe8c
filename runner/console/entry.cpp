#include "runner/entry.hpp"

#include <variant>

#include "console/console.hpp"
#include "console/listing.hpp"
#include "platform/platform.hpp"
#include "run/child.hpp"
#include "run/hooks.hpp"
#include "runner/capture.hpp"
#include "runner/failure.hpp"
#include "runner/thread.hpp"

namespace runner {

namespace {

constexpr int kFailureStatus = 101;

void write_io_error(const SuiteEnvironment& env, const IoError& error) {
    env.write_error("error: io error when listing tests: " + error.diagnostic() + "\n");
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

bool is_static_kind(const TestFunction& function) {
    return std::holds_alternative<PlainTest>(function) || std::holds_alternative<PlainBench>(function);
}

}  // namespace

SuiteEnvironment SuiteEnvironment::process() {
    SuiteEnvironment env;
    env.parse = [](const std::vector<std::string>& arguments) { return parse_command_line(arguments); };
    env.list = [](const RunOptions& options, std::vector<TestCase> tests) {
        return list_tests(options, std::move(tests));
    };
    env.run = [](const RunOptions& options, std::vector<TestCase> tests) {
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
    return env;
}

int suite_exit_status(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
                      std::optional<OutputOverrides> overrides, const SuiteEnvironment& env) {
    ParseOutcome outcome = env.parse(arguments);
    if (const auto* rejected = std::get_if<Rejected>(&outcome)) {
        env.write_error("error: " + rejected->message + "\n");
        return kFailureStatus;
    }
    if (std::holds_alternative<HelpShown>(outcome)) return 0;
    RunOptions options = std::move(std::get<Ready>(outcome).options);
    if (overrides) {
        options.show_output = overrides->show_output;
        options.failures_abort = overrides->failures_abort;
    }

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

void run_suite(const std::vector<std::string>& arguments, std::vector<TestCase> tests,
               std::optional<OutputOverrides> overrides) {
    // With failures that abort the process, every test runs in a child of
    // this executable; when this process is such a child, it runs its one
    // test and ends here (child.hpp).
    if (overrides && overrides->failures_abort) (void)maybe_run_as_child(tests);
    const int status = suite_exit_status(arguments, std::move(tests), overrides, SuiteEnvironment::process());
    if (status != 0) platform::exit_process(status);
}

void run_static_suite(const TestCase* const* table, std::size_t count) {
    // A failure signal that escapes from here (a malformed environment
    // variable, an argument that is not valid Unicode, an internal error of
    // the runner) has written its report when it was raised; any other
    // exception gets its report from catch_failure. Either way the process
    // ends with the failure status.
    const std::optional<FailurePayload> failure = catch_failure([&] {
        IoResult<std::vector<std::string>> arguments = platform::process_arguments();
        if (!arguments.is_ok()) fail("invalid process argument: " + arguments.error().diagnostic());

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
        run_suite(arguments.value(), std::move(tests), std::nullopt);
    });
    if (failure) platform::exit_process(kFailureStatus);
}

}  // namespace runner
