// Per-test overhead of the execution engine: 10,000 trivial tests (each a
// plain function that returns success) run through execute_tests with
// output capture on, once with one thread and once with the default thread
// count. Prints the median over a few repetitions of the wall time per test,
// next to the cost of starting and joining a bare thread, which every test
// pays once (one fresh worker thread per test).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.hpp"
#include "run/engine.hpp"
#include "runner/capture.hpp"
#include "runner/thread.hpp"

namespace {

constexpr std::size_t kTests = 10'000;
constexpr int kRepetitions = 5;

runner::TestResult trivial() { return runner::TestResult::success(); }

std::vector<runner::TestCase> make_tests() {
    std::vector<runner::TestCase> tests;
    tests.reserve(kTests);
    for (std::size_t i = 0; i < kTests; ++i) {
        runner::TestCase test;
        test.descriptor.name = runner::CaseName::owned("trivial_" + std::to_string(i));
        test.descriptor.kind = runner::TestKind::Unit;
        test.function = runner::PlainTest{&trivial};
        tests.push_back(std::move(test));
    }
    return tests;
}

// Microseconds per test of one run.
double one_run(std::size_t threads) {
    runner::RunOptions options;
    options.test_threads = threads;
    std::size_t finished = 0;
    const runner::EmitFn emit = [&](const runner::RunEvent& event) {
        if (std::holds_alternative<runner::TestFinished>(event)) ++finished;
        return runner::IoStatus::ok();
    };
    std::vector<runner::TestCase> tests = make_tests();
    const auto start = std::chrono::steady_clock::now();
    const runner::IoStatus status = runner::execute_tests(options, std::move(tests), emit);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!status.is_ok() || finished != kTests) {
        std::fprintf(stderr, "run failed: %zu of %zu tests finished\n", finished, kTests);
        return -1;
    }
    return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(kTests);
}

void measure(std::size_t threads) {
    std::vector<double> runs;
    for (int r = 0; r < kRepetitions; ++r) runs.push_back(one_run(threads));
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%zu trivial tests, %2zu thread(s): median %.2f us per test (runs:", kTests, threads,
                sorted[sorted.size() / 2]);
    for (double v : runs) std::printf(" %.2f", v);
    std::printf(")\n");
}

// Microseconds to start and join one thread that does nothing.
void measure_bare_threads() {
    std::vector<double> runs;
    for (int r = 0; r < kRepetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kTests; ++i) std::thread([] {}).join();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        runs.push_back(std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(kTests));
    }
    std::sort(runs.begin(), runs.end());
    std::printf("bare thread start + join:          median %.2f us\n", runs[runs.size() / 2]);
}

}  // namespace

int main() {
    measure_bare_threads();
    // As in a run with captured output.
    runner::install_stream_capture();
    runner::install_thread_start_hook();
    measure(1);
    measure(runner::default_thread_count());
    return 0;
}
