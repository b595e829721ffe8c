// What a test costs the runner, measured through the whole runner: command
// line, console run, engine, capture and the pretty report (written to the
// null device, so every report write is still a real write).
//
//   engine_bench [--tests N] [--rounds R] [--verbose]
//       R rounds (default 30) of N empty tests (default 1,000). Each round
//       runs, one right after the other in this process: a bare loop that
//       starts and joins N threads doing nothing (the floor: every test gets
//       a fresh thread), the runner with --test-threads 1, and the runner
//       with its default thread count. Prints, for each, the median wall
//       time per test, that of the quietest round, the median processor
//       time per test (all threads), and the median over the rounds of the
//       ratio to the bare loop of the same round. Short rounds close
//       together keep the comparison fair on a machine shared with other
//       work. Then runs the printing workload twice, each in a fresh process
//       of this program, and prints their peak memory.
//   engine_bench memory [runner arguments...]
//       The printing workload: 1,000 passing tests that each print 100 KB,
//       run with the given runner arguments (for instance --show-output);
//       prints the peak resident memory of this process.
//   engine_bench suite [runner arguments...]
//       10,000 empty tests through the real entry, report on standard
//       output, nothing else: the process to look at with strace -f -c
//       (redirect standard output to /dev/null).
//   engine_bench bare
//       Only creates and joins 10,000 threads doing nothing, one after
//       another: the floor of a run of 10,000 tests, one thread each.
//   engine_bench bare-write
//       The bare loop plus, after each join, one write to standard output
//       of a line the size of a serial report line ("test suite::test_N
//       ... ok"): the floor of a run that writes one line per test.
//   engine_bench processes [--pairs P]
//       Whole processes, as a user runs a suite: P rounds (default 12), each
//       timing `bare` and `suite` (default threads, then --test-threads 1)
//       in fresh processes of this program, with standard output once the
//       null device and once a pipe that this process reads (as a CI log or
//       an IDE does), and `bare-write` the same way. Prints, for each, the
//       median over the rounds of the ratio to the bare program of the same
//       round, in wall time and in processor time (the child's own, all
//       threads).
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
#include "console/entry.hpp"
#include "runner/entry.hpp"

namespace {

constexpr std::size_t kSuiteTests = 10'000;
constexpr std::size_t kTestsPerRound = 1'000;
constexpr int kDefaultRounds = 30;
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

// The value at fraction `q` (0 to 1) of the sorted values.
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Column {
    const char* label;
    std::vector<Cost> costs;
    std::vector<double> ratios;  // wall time over the bare loop's in the same round
};

void print_column(const Column& column) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Cost& c : column.costs) {
        wall.push_back(c.wall_us);
        cpu.push_back(c.cpu_us);
    }
    std::printf("%-8s wall %7.2f us/test (quietest round %7.2f), processor %7.2f us/test", column.label,
                quantile(wall, 0.5), quantile(wall, 0), quantile(cpu, 0.5));
    if (!column.ratios.empty()) {
        std::printf("; to bare %.2fx (quartiles %.2f-%.2f)", quantile(column.ratios, 0.5),
                    quantile(column.ratios, 0.25), quantile(column.ratios, 0.75));
    }
    std::printf("\n");
}

int timing_mode(std::size_t count, int rounds, bool verbose) {
    const Suite suite(count, &empty_test);
    const std::vector<std::string> serial_args = {"engine_bench", "--test-threads", "1"};
    const std::vector<std::string> default_args = {"engine_bench"};

    std::printf("%d rounds of %zu empty tests; whole runner, pretty report to the null device; "
                "default thread count %zu\n",
                rounds, count, runner::default_thread_count());
    Column bare{"bare", {}, {}};
    Column serial{"serial", {}, {}};
    Column parallel{"default", {}, {}};
    for (int round = 0; round < rounds; ++round) {
        // The three runs of a round follow each other closely, so they see
        // much the same load from the rest of the machine; the order turns
        // from round to round so that none always goes first.
        Cost costs[3];
        for (int step = 0; step < 3; ++step) {
            switch ((round + step) % 3) {
                case 0: costs[0] = bare_loop(count); break;
                case 1: costs[1] = runner_run(suite, count, serial_args); break;
                default: costs[2] = runner_run(suite, count, default_args); break;
            }
        }
        bare.costs.push_back(costs[0]);
        serial.costs.push_back(costs[1]);
        parallel.costs.push_back(costs[2]);
        serial.ratios.push_back(costs[1].wall_us / costs[0].wall_us);
        parallel.ratios.push_back(costs[2].wall_us / costs[0].wall_us);
        if (verbose) {
            std::printf("round %2d: bare %7.2f, serial %7.2f (%.2fx), default %7.2f (%.2fx) us/test\n", round + 1,
                        costs[0].wall_us, costs[1].wall_us, serial.ratios.back(), costs[2].wall_us,
                        parallel.ratios.back());
        }
    }
    // Medians over the rounds, and the smallest figure of each kind: the
    // machine may be shared, and the quietest round is the one least
    // disturbed by other work.
    print_column(bare);
    print_column(serial);
    print_column(parallel);

    std::printf("%zu passing tests printing %zu KB each, default thread count:\n", kPrintingTests,
                kPrintedBytes / 1024);
    std::printf("  without --show-output: %s\n", memory_in_child({}).c_str());
    std::printf("  with --show-output:    %s\n", memory_in_child({"--show-output"}).c_str());
    std::fflush(stdout);
    return 0;
}

// The processor time of this process so far, in microseconds, written to
// standard error as "cpu {us}" for the parent of `processes` to read.
void report_own_cpu() {
    const double cpu_us = 1e6 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    std::fprintf(stderr, "cpu %.0f\n", cpu_us);
}

int bare_mode() {
    for (std::size_t i = 0; i < kSuiteTests; ++i) std::thread([] {}).join();
    report_own_cpu();
    return 0;
}

int bare_write_mode() {
    // Unbuffered: every fwrite below is one write to the operating system,
    // as the runner makes one write per report line.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (std::size_t i = 0; i < kSuiteTests; ++i) {
        std::thread([] {}).join();
        char line[64];
        const int size = std::snprintf(line, sizeof line, "test suite::test_%zu ... ok\n", i);
        if (size <= 0 || std::fwrite(line, 1, static_cast<std::size_t>(size), stdout) != static_cast<std::size_t>(size)) {
            return 1;
        }
    }
    report_own_cpu();
    return 0;
}

// One fresh process of this program: wall time from spawn to its end, and
// the processor time it reported.
std::optional<Cost> time_child(const std::vector<std::string>& args, platform::StdioMode out) {
    platform::Result<std::string> exe = platform::current_exe_path();
    if (!exe.is_ok()) return std::nullopt;
    platform::LaunchOptions launch;
    launch.program = exe.value();
    launch.args = args;
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = out;
    launch.stderr_mode = platform::StdioMode::Pipe;
    const auto start = std::chrono::steady_clock::now();
    platform::Result<platform::Child> child = platform::spawn(launch);
    if (!child.is_ok()) return std::nullopt;
    if (out == platform::StdioMode::Pipe) {
        // Read as a log collector does: every write wakes this reader.
        if (!child.value().stdout_pipe().read_to_end().is_ok()) return std::nullopt;
    }
    platform::Result<std::string> err = child.value().stderr_pipe().read_to_end();
    platform::Result<platform::ExitStatus> ended = child.value().wait();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!err.is_ok() || !ended.is_ok() || !ended.value().success()) return std::nullopt;
    const std::size_t at = err.value().rfind("cpu ");
    if (at == std::string::npos) return std::nullopt;
    Cost cost;
    cost.wall_us = std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(kSuiteTests);
    cost.cpu_us = std::strtod(err.value().c_str() + at + 4, nullptr) / static_cast<double>(kSuiteTests);
    return cost;
}

int processes_mode(int pairs) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        platform::StdioMode out;
        std::vector<double> wall_ratios;
        std::vector<double> cpu_ratios;
    };
    using platform::StdioMode;
    std::vector<Case> cases = {
        {"default, /dev/null", {"timed-suite"}, StdioMode::Null, {}, {}},
        {"serial,  /dev/null", {"timed-suite", "--test-threads", "1"}, StdioMode::Null, {}, {}},
        {"default, pipe     ", {"timed-suite"}, StdioMode::Pipe, {}, {}},
        {"serial,  pipe     ", {"timed-suite", "--test-threads", "1"}, StdioMode::Pipe, {}, {}},
        // The floor of one write per line: bare plus that write alone.
        {"floor,   /dev/null", {"bare-write"}, StdioMode::Null, {}, {}},
        {"floor,   pipe     ", {"bare-write"}, StdioMode::Pipe, {}, {}},
    };
    std::printf("%d rounds; whole processes of %zu empty tests against one creating and joining %zu threads; "
                "default thread count %zu\n",
                pairs, kSuiteTests, kSuiteTests, runner::default_thread_count());
    std::vector<double> bare_wall;
    for (int round = 0; round < pairs; ++round) {
        for (Case& c : cases) {
            // Bare and suite alternate, so each pair sees much the same load.
            std::optional<Cost> bare = time_child({"bare"}, c.out);
            std::optional<Cost> suite = time_child(c.args, c.out);
            if (!bare || !suite) {
                std::fprintf(stderr, "a child run failed\n");
                return 1;
            }
            bare_wall.push_back(bare->wall_us);
            c.wall_ratios.push_back(suite->wall_us / bare->wall_us);
            c.cpu_ratios.push_back(suite->cpu_us / bare->cpu_us);
        }
    }
    std::printf("bare: median wall %.2f us/thread\n", quantile(bare_wall, 0.5));
    for (const Case& c : cases) {
        std::printf("%s to bare: wall %.2fx (quartiles %.2f-%.2f), processor %.2fx\n", c.label,
                    quantile(c.wall_ratios, 0.5), quantile(c.wall_ratios, 0.25), quantile(c.wall_ratios, 0.75),
                    quantile(c.cpu_ratios, 0.5));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "bare") return bare_mode();
    if (!args.empty() && args[0] == "bare-write") return bare_write_mode();
    if (!args.empty() && args[0] == "processes") {
        const int pairs = args.size() == 3 && args[1] == "--pairs" ? std::atoi(args[2].c_str()) : 12;
        return pairs > 0 ? processes_mode(pairs) : 2;
    }
    if (!args.empty() && (args[0] == "memory" || args[0] == "suite" || args[0] == "timed-suite")) {
        const std::string mode = args[0];
        // The runner sees a program name followed by the remaining arguments.
        args[0] = "engine_bench";
        if (mode == "memory") return memory_mode(args);
        const Suite suite(kSuiteTests, &empty_test);
        if (mode == "suite") return runner::run_suite(args, suite.tests(), std::nullopt);
        runner::prepare_entry_thread();
        const int status = runner::suite_exit_status(args, suite.tests(), std::nullopt,
                                                     runner::SuiteEnvironment::process());
        report_own_cpu();
        return status;
    }
    std::size_t count = kTestsPerRound;
    int rounds = kDefaultRounds;
    bool verbose = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--tests" && has_value) {
            count = std::strtoul(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--rounds" && has_value) {
            rounds = std::atoi(args[++i].c_str());
        } else if (args[i] == "--verbose") {
            verbose = true;
        } else {
            count = 0;
        }
    }
    if (count == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: engine_bench [--tests N] [--rounds R] [--verbose] | memory [args] | "
                             "suite [args] | bare | bare-write | processes [--pairs P]\n");
        return 2;
    }
    return timing_mode(count, rounds, verbose);
}
