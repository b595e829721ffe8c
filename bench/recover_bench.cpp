// What --recover costs a passing run: the same suite of empty tests run as a
// program of its own, with and without --recover.
//
//   recover_bench [--tests N] [--rounds R] [--threads T] [--work-us W]
//                 [--report-to pipe|null]
//       R rounds (default 11) of N tests (default 2,000) that each keep a
//       processor busy for W microseconds (default 0: empty). Each round
//       starts this program in suite mode twice, one right after the other
//       (the order alternates between rounds), once with --recover and once
//       without, each with --test-threads T (default 1) and its report
//       collected from a pipe (pipe, the default) or sent to the null device
//       (null). Prints the median wall time of each, that of the quietest
//       round and the median over the rounds of the ratio recover / plain, as
//       the overhead in percent.
//
//       A reader that collects the report line by line wakes once per test:
//       on a virtual machine, that alone can make a run without --recover
//       faster (its processors are woken often and answer sooner), which a
//       report sent to the null device or a file does not do.
//   recover_bench suite [runner arguments...]
//       The suite: N tests (RECOVER_BENCH_TESTS, default 2,000) of
//       RECOVER_BENCH_WORK_US microseconds each through the real entry. Under --recover its workers are this
//       program again, in the same mode.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "runner/entry.hpp"
#include "runner/model.hpp"

namespace {

constexpr std::size_t kDefaultTests = 2000;
constexpr int kDefaultRounds = 11;

std::chrono::microseconds g_work{0};

// Busy (not asleep) for g_work, like a test that computes.
runner::TestResult busy_test() {
    const auto until = std::chrono::steady_clock::now() + g_work;
    while (std::chrono::steady_clock::now() < until) {
    }
    return runner::TestResult::success();
}

int suite_mode(std::vector<std::string> args) {
    std::size_t count = kDefaultTests;
    if (const std::optional<std::string> value = platform::get_env("RECOVER_BENCH_TESTS")) {
        count = static_cast<std::size_t>(std::strtoull(value->c_str(), nullptr, 10));
    }
    if (const std::optional<std::string> value = platform::get_env("RECOVER_BENCH_WORK_US")) {
        g_work = std::chrono::microseconds(std::strtoll(value->c_str(), nullptr, 10));
    }
    // Static names, like the table of a compiled suite; they live as long
    // as the process.
    static std::vector<std::string> names;
    names.resize(count);
    std::vector<runner::TestCase> tests;
    tests.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = "suite::test_" + std::to_string(i);
        runner::TestCase test;
        test.descriptor.name = runner::CaseName::static_name(names[i].c_str());
        test.function = runner::PlainTest{&busy_test};
        tests.push_back(std::move(test));
    }
    args[0] = "recover_bench";
    return runner::run_suite(args, std::move(tests), std::nullopt);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds one run of the suite takes, or a negative value when it failed.
double timed_run(const std::string& self, const std::vector<std::string>& args, std::size_t tests, long work_us,
                 bool report_to_pipe) {
    platform::LaunchOptions launch;
    launch.program = self;
    launch.args = args;
    launch.env.emplace_back("RECOVER_BENCH_TESTS", std::to_string(tests));
    launch.env.emplace_back("RECOVER_BENCH_WORK_US", std::to_string(work_us));
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = report_to_pipe ? platform::StdioMode::Pipe : platform::StdioMode::Null;
    launch.stderr_mode = platform::StdioMode::Pipe;
    const auto start = std::chrono::steady_clock::now();
    platform::Result<platform::Collected> ran = platform::run_collect(launch);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran.is_ok() || !ran.value().status.is_ok() || !ran.value().status.value().success()) {
        std::fprintf(stderr, "a run failed: %s\n", ran.is_ok() ? ran.value().stderr_bytes.c_str() : "not started");
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "suite") return suite_mode(args);

    std::size_t tests = kDefaultTests;
    int rounds = kDefaultRounds;
    std::string threads = "1";
    long work_us = 0;
    bool report_to_pipe = true;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--tests") tests = static_cast<std::size_t>(std::strtoull(args[i + 1].c_str(), nullptr, 10));
        else if (args[i] == "--rounds") rounds = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--threads") threads = args[i + 1];
        else if (args[i] == "--work-us") work_us = std::atol(args[i + 1].c_str());
        else if (args[i] == "--report-to" && (args[i + 1] == "pipe" || args[i + 1] == "null"))
            report_to_pipe = args[i + 1] == "pipe";
        else {
            std::fprintf(stderr,
                         "usage: recover_bench [--tests N] [--rounds R] [--threads T] [--work-us W] "
                         "[--report-to pipe|null] | suite [args]\n");
            return 2;
        }
    }
    const platform::Result<std::string> self = platform::current_exe_path();
    if (!self.is_ok()) return 1;

    const std::vector<std::string> plain_args = {"suite", "--test-threads", threads};
    std::vector<std::string> recover_args = plain_args;
    recover_args.push_back("--recover");

    std::vector<double> plain;
    std::vector<double> recovered;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = timed_run(self.value(), plain_args, tests, work_us, report_to_pipe);
            b = timed_run(self.value(), recover_args, tests, work_us, report_to_pipe);
        } else {
            b = timed_run(self.value(), recover_args, tests, work_us, report_to_pipe);
            a = timed_run(self.value(), plain_args, tests, work_us, report_to_pipe);
        }
        if (a <= 0 || b <= 0) return 1;
        plain.push_back(a);
        recovered.push_back(b);
        ratios.push_back(b / a);
    }
    std::printf("%zu tests of %ld us, --test-threads %s, %d rounds, report to %s\n", tests, work_us, threads.c_str(),
                rounds, report_to_pipe ? "a pipe" : "the null device");
    std::printf("  without --recover: median %8.2f ms, quietest %8.2f ms\n", median(plain) * 1e3,
                *std::min_element(plain.begin(), plain.end()) * 1e3);
    std::printf("  with --recover:    median %8.2f ms, quietest %8.2f ms\n", median(recovered) * 1e3,
                *std::min_element(recovered.begin(), recovered.end()) * 1e3);
    std::printf("  overhead: median of round ratios %+.1f%%\n", (median(ratios) - 1) * 100);
    return 0;
}
