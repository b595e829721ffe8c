#include "run/child.hpp"

#include <cstdio>
#include <iostream>
#include <type_traits>
#include <variant>

#include "model/model.hpp"
#include "platform/platform.hpp"
#include "run/bench_run.hpp"
#include "run/in_process.hpp"
#include "run/subprocess.hpp"
#include "run/capture.hpp"
#include "run/skip.hpp"
#include "run/failure.hpp"
#include "run/thread_start.hpp"

namespace runner {

namespace {

void write_error_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    (void)platform::write_stderr(line);
    (void)platform::flush_stderr();
}

// Flushes everything the test may have buffered before the process ends.
void flush_streams() {
    std::cout.flush();
    std::cerr.flush();
    (void)platform::flush_stdout();
    (void)platform::flush_stderr();
}

// A benchmark measured as in benchmark mode: any failure fails it.
ChildVerdict run_measured_bench(const TestFunction& body) {
    BenchContext context(BenchContext::Mode::Measure);
    bool returned_failure = false;
    std::optional<FailurePayload> payload = catch_test_failure([&] {
        TestResult result = std::holds_alternative<PlainBench>(body) ? std::get<PlainBench>(body).fn(context)
                                                                     : std::get<OwnedBench>(body).fn(context);
        if (!result.is_success()) {
            returned_failure = true;
            write_error_line(result.message());
        }
    });
    return (payload || returned_failure) ? ChildVerdict::Failed : ChildVerdict::Passed;
}

}  // namespace

std::optional<ChildRequest> take_child_request() {
    if (!platform::env_is_set("__TEST_INVOKE")) return std::nullopt;
    ChildRequest request;
    request.test_name = platform::get_env("__TEST_INVOKE").value_or(std::string{});
    request.bench_mode = platform::get_env("__TEST_BENCH_BENCHMARKS") == std::optional<std::string>("1");
    platform::unset_env("__TEST_INVOKE");
    platform::unset_env("__TEST_BENCH_BENCHMARKS");
    return request;
}

const TestCase* find_test_by_name(const std::vector<TestCase>& tests, std::string_view name) {
    for (const TestCase& test : tests) {
        if (test.descriptor.name.text() == name) return &test;
    }
    return nullptr;
}

ChildVerdict run_child_test(const TestCase& test, bool bench_mode) {
    set_current_thread_name(std::string(test.descriptor.name.text()));
    SharedCapture previous = set_capture(nullptr);

    ChildVerdict verdict;
    if (bench_mode && is_bench_kind(test.function)) {
        verdict = run_measured_bench(test.function);
    } else {
        std::optional<std::string> returned_failure;
        std::optional<FailurePayload> payload = catch_test_failure([&] {
            TestResult result = std::visit(
                [](const auto& f) -> TestResult {
                    using F = std::decay_t<decltype(f)>;
                    if constexpr (std::is_same_v<F, PlainTest> || std::is_same_v<F, OwnedTest>) {
                        return f.fn();
                    } else {
                        return run_bench_once(TestFunction{f});
                    }
                },
                test.function);
            // A returned failure is judged like a raised one carrying its text.
            if (!result.is_success()) returned_failure = result.message();
        });
        if (returned_failure && !payload) payload = FailurePayload{*returned_failure};
        if (std::optional<std::string> skipped = payload ? skip_reason(*payload) : std::nullopt) {
            // The parent reads the reason from the end of standard error.
            (void)platform::write_stderr(child_skip_note(*skipped));
            set_capture(std::move(previous));
            return ChildVerdict::Skipped;
        }
        TestOutcome outcome = classify_outcome(test.descriptor, payload, std::nullopt, std::nullopt);
        if (outcome.kind != TestOutcome::Kind::Ok && returned_failure) write_error_line(*returned_failure);
        if (outcome.kind == TestOutcome::Kind::FailedMessage) write_error_line(outcome.message);
        verdict = outcome.kind == TestOutcome::Kind::Ok ? ChildVerdict::Passed : ChildVerdict::Failed;
    }

    set_capture(std::move(previous));
    return verdict;
}

bool maybe_run_as_child(const std::vector<TestCase>& tests) {
    std::optional<ChildRequest> request = take_child_request();
    if (!request) return false;

    // Nobody watches this process: a crash must end it at once, with no
    // dialog or debugger waiting for a user. What the test prints goes out
    // unbuffered, so that the lines written before a crash reach the parent.
    platform::end_process_on_crash();
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    const TestCase* test = find_test_by_name(tests, request->test_name);
    if (test == nullptr) {
        write_error_line("error: no test named '" + request->test_name + "' in this executable");
        platform::exit_process(101);
    }
    const ChildVerdict verdict = run_child_test(*test, request->bench_mode);
    flush_streams();
    if (verdict == ChildVerdict::Passed) platform::exit_process(static_cast<int>(kChildExitPassed));
    if (verdict == ChildVerdict::Skipped) platform::exit_process(static_cast<int>(kChildExitSkipped));
    // A test that must end its process by aborting cannot fail through the
    // abort: the parent would take the failure for the expected ending.
    if (test->descriptor.expected_ending.kind != ProcessEnding::Kind::None) {
        platform::exit_process(static_cast<int>(kChildExitCheckFailed));
    }
    platform::fail_fast_abort();
}

}  // namespace runner
