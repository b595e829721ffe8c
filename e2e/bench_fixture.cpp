// A suite with benchmarks: one that reports a throughput, a trivial one, one
// that never measures, one that fails, and a plain test. Built with
// runner_main.
#include <cstdint>
#include <vector>

#include "runner/test.hpp"

BENCH(bench_sum_1k, b) {
    std::vector<std::uint8_t> bytes(1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    b.bytes_per_iteration = bytes.size();
    b.measure([&] {
        std::uint64_t sum = 0;
        for (std::uint8_t v : bytes) sum += v;
        runner::black_box(sum);
    });
}

BENCH(bench_trivial, b) {
    std::uint64_t counter = 0;
    b.measure([&] {
        ++counter;
        runner::black_box(counter);
    });
}

BENCH(bench_never_measures, b) { (void)b; }

BENCH(bench_fails, b) {
    b.measure([] {});
    runner::fail_static("benchmark broke");
}

TEST(plain_test) {}
