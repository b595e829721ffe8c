// What a test costs the runner, measured through the whole runner: command
// line, console run, engine, capture and the pretty report (written to the
// null device, so every report write is still a real write).
//
//   engine_bench [--tests N] [--rounds R]
//       R rounds (default 5) of N empty tests (default 10,000). Each round
//       runs, one after the other in this process: a bare loop that starts
//       and joins N threads doing nothing (the floor: every test gets a
//       fresh thread), the runner with --test-threads 1, and the runner with
//       its default thread count. Prints microseconds per test and the
//       ratio to the bare loop of the same round, then the quietest round
//       of each (the machine is shared, so the minimum is the figure least
//       disturbed by others). Then runs the printing workload twice, each in
//       a fresh process of this program, and prints their peak memory.
//   engine_bench memory [runner arguments...]
//       The printing workload: 1,000 passing tests that each print 100 KB,
//       run with the given runner arguments (for instance --show-output);
//       prints the peak resident memory of this process.
//   engine_bench suite [runner arguments...]
//       N = 10,000 empty tests through the real entry, report on standard
//       output, nothing else: the process to look at with strace -f -c
//       (redirect standard output to /dev/null).
//
// Peak memory is VmHWM from /proc/self/status (Linux); elsewhere it is
// reported as unknown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "platform/platform.hpp"
#include "report/report.hpp"
#include "runner/capture.hpp"
#include "runner/entry.hpp"

namespace {

constexpr std::size_t kDefaultTests = 10'000;
constexpr int kDefaultRounds = 5;
constexpr std::size_t kPrintingTests = 1'000;
constexpr std::size_t kPrintedBytes = 100 * 1024;

runner::TestResult empty_test() { return runner::TestResult::success(); }

runner::TestResult printing_test() {
    // 100 KB in lines of 100 bytes, as a chatty test might print them.
    static const std::string text = [] {
        std::string line(99, 'x');
        line += '\n';
        std::string all;
        while (all.size() + line.size() <= kPrintedBytes) all += line;
        all.append(kPrintedBytes - all.size(), 'y');
        return all;
    }();
    runner::print_out(text);
    return runner::TestResult::success();
}

// Static names, like the table of a compiled suite.
class Suite {
public:
    Suite(std::size_t count, runner::TestFn fn) : names_(count) {
        for (std::size_t i = 0; i < count; ++i) names_[i] = "suite::test_" + std::to_string(i);
        fn_ = fn;
    }
    std::vector<runner::TestCase> tests() const {
        std::vector<runner::TestCase> tests;
        tests.reserve(names_.size());
        for (const std::string& name : names_) {
            runner::TestCase test;
            test.descriptor.name = runner::CaseName::static_name(name.c_str());
            test.descriptor.kind = runner::TestKind::Integration;
            test.function = runner::PlainTest{fn_};
            tests.push_back(std::move(test));
        }
        return tests;
    }

private:
    std::vector<std::string> names_;
    runner::TestFn fn_ = nullptr;
};

// The report goes to the null device; when that cannot be opened, it is
// dropped without a write.
class NullDeviceSink final : public runner::ReportSink {
public:
    NullDeviceSink() {
        auto file = platform::create_output_file("/dev/null");
        if (file.is_ok()) file_ = std::move(file).value();
    }
    runner::IoStatus write_all(std::string_view bytes) override {
        return file_ ? file_->write_all(bytes) : runner::IoStatus::ok();
    }
    runner::IoStatus flush() override { return file_ ? file_->flush() : runner::IoStatus::ok(); }
    bool is_terminal() const override { return false; }
    runner::IoResult<bool> set_foreground(std::uint32_t) override { return false; }
    runner::IoResult<bool> reset_colours() override { return false; }

private:
    std::unique_ptr<platform::OutputFile> file_;
};

// The runner entry with the real parser and hooks, its report on the null
// device. Returns the exit status.
int run_to_null_device(const std::vector<std::string>& arguments, std::vector<runner::TestCase> tests) {
    runner::SuiteEnvironment env = runner::SuiteEnvironment::process();
    env.run = [](const runner::RunOptions& options, std::vector<runner::TestCase> cases) {
        runner::ConsoleEnvironment console;
        console.open_sink = [] { return std::make_unique<NullDeviceSink>(); };
        return runner::run_console(options, std::move(cases), console);
    };
    return runner::suite_exit_status(arguments, std::move(tests), std::nullopt, env);
}

// Wall time and processor time (all threads of the process) per test.
struct Cost {
    double wall_us = 0;
    double cpu_us = 0;
};

template <typename Body>
Cost cost_per_test(std::size_t count, Body body) {
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::clock_t cpu_elapsed = std::clock() - cpu_start;
    Cost cost;
    cost.wall_us = std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(count);
    cost.cpu_us = 1e6 * static_cast<double>(cpu_elapsed) / CLOCKS_PER_SEC / static_cast<double>(count);
    return cost;
}

Cost bare_loop(std::size_t count) {
    return cost_per_test(count, [&] {
        for (std::size_t i = 0; i < count; ++i) std::thread([] {}).join();
    });
}

Cost runner_run(const Suite& suite, std::size_t count, const std::vector<std::string>& arguments) {
    std::vector<runner::TestCase> tests = suite.tests();
    int status = 0;
    const Cost cost = cost_per_test(count, [&] { status = run_to_null_device(arguments, std::move(tests)); });
    if (status != 0) {
        std::fprintf(stderr, "the runner ended with status %d\n", status);
        std::exit(1);
    }
    return cost;
}

// Peak resident memory of this process in KiB, from /proc/self/status.
std::optional<long> peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return std::nullopt;
}

std::string mib_text(std::optional<long> kib) {
    if (!kib) return "unknown";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(*kib) / 1024.0);
    return text;
}

int memory_mode(std::vector<std::string> arguments) {
    const Suite suite(kPrintingTests, &printing_test);
    const int status = run_to_null_device(arguments, suite.tests());
    std::printf("peak %s\n", mib_text(peak_rss_kib()).c_str());
    return status;
}

// Runs `memory_mode` in a fresh process and returns what it printed.
std::string memory_in_child(const std::vector<std::string>& runner_arguments) {
    platform::Result<std::string> exe = platform::current_exe_path();
    if (!exe.is_ok()) return "unknown (" + exe.error().diagnostic() + ")";
    platform::LaunchOptions launch;
    launch.program = exe.value();
    launch.args = {"memory"};
    launch.args.insert(launch.args.end(), runner_arguments.begin(), runner_arguments.end());
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    platform::Result<platform::Child> child = platform::spawn(launch);
    if (!child.is_ok()) return "unknown (" + child.error().diagnostic() + ")";
    platform::Result<std::string> out = child.value().stdout_pipe().read_to_end();
    platform::Result<platform::ExitStatus> ended = child.value().wait();
    if (!out.is_ok() || !ended.is_ok() || !ended.value().success()) return "unknown (the run failed)";
    std::string text = out.value();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int timing_mode(std::size_t count, int rounds) {
    const Suite suite(count, &empty_test);
    const std::vector<std::string> serial = {"engine_bench", "--test-threads", "1"};
    const std::vector<std::string> parallel = {"engine_bench"};

    std::printf("%zu empty tests per run, whole runner, pretty report to the null device; "
                "default thread count %zu\n",
                count, runner::default_thread_count());
    std::printf("us per test, wall (processor time of all threads); ratio = wall / bare wall of the round\n");
    std::printf("round   bare            serial                  default\n");
    Cost best_bare{1e300, 1e300};
    Cost best_serial{1e300, 1e300};
    Cost best_parallel{1e300, 1e300};
    std::vector<double> serial_ratios;
    std::vector<double> parallel_ratios;
    const auto keep_best = [](Cost& best, const Cost& cost) {
        best.wall_us = std::min(best.wall_us, cost.wall_us);
        best.cpu_us = std::min(best.cpu_us, cost.cpu_us);
    };
    for (int round = 1; round <= rounds; ++round) {
        const Cost bare = bare_loop(count);
        const Cost one = runner_run(suite, count, serial);
        const Cost many = runner_run(suite, count, parallel);
        serial_ratios.push_back(one.wall_us / bare.wall_us);
        parallel_ratios.push_back(many.wall_us / bare.wall_us);
        std::printf("%5d   %6.2f (%5.2f)  %6.2f (%5.2f) %5.2fx  %6.2f (%5.2f) %5.2fx\n", round, bare.wall_us,
                    bare.cpu_us, one.wall_us, one.cpu_us, serial_ratios.back(), many.wall_us, many.cpu_us,
                    parallel_ratios.back());
        std::fflush(stdout);
        keep_best(best_bare, bare);
        keep_best(best_serial, one);
        keep_best(best_parallel, many);
    }
    // The machine may be shared: the smallest figure of each column is the
    // one least disturbed by other work.
    std::printf("quietest: bare %.2f (%.2f), serial %.2f (%.2f) = %.2fx, default %.2f (%.2f) = %.2fx\n",
                best_bare.wall_us, best_bare.cpu_us, best_serial.wall_us, best_serial.cpu_us,
                best_serial.wall_us / best_bare.wall_us, best_parallel.wall_us, best_parallel.cpu_us,
                best_parallel.wall_us / best_bare.wall_us);
    std::printf("ratio within a round: serial median %.2fx, best %.2fx; default median %.2fx, best %.2fx\n",
                median(serial_ratios), *std::min_element(serial_ratios.begin(), serial_ratios.end()),
                median(parallel_ratios), *std::min_element(parallel_ratios.begin(), parallel_ratios.end()));

    std::printf("%zu passing tests printing %zu KB each, default thread count:\n", kPrintingTests,
                kPrintedBytes / 1024);
    std::printf("  without --show-output: %s\n", memory_in_child({}).c_str());
    std::printf("  with --show-output:    %s\n", memory_in_child({"--show-output"}).c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "memory" || args[0] == "suite")) {
        const bool memory = args[0] == "memory";
        // The runner sees a program name followed by the remaining arguments.
        args[0] = "engine_bench";
        if (memory) return memory_mode(args);
        const Suite suite(kDefaultTests, &empty_test);
        runner::run_suite(args, suite.tests(), std::nullopt);
        return 0;
    }
    std::size_t count = kDefaultTests;
    int rounds = kDefaultRounds;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--tests") count = std::strtoul(args[i + 1].c_str(), nullptr, 10);
        if (args[i] == "--rounds") rounds = std::atoi(args[i + 1].c_str());
    }
    if (count == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: engine_bench [--tests N] [--rounds R] | memory [args] | suite [args]\n");
        return 2;
    }
    return timing_mode(count, rounds);
}
