// A suite with benchmarks: one that reports a throughput, a trivial one, one
// that never measures, one that fails, and a plain test.
#include <cstdint>
#include <vector>

#include "runner/bench.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"
#include "runner/model.hpp"

namespace {

using runner::BenchContext;
using runner::TestResult;

TestResult bench_sum_1k(BenchContext& b) {
    std::vector<std::uint8_t> bytes(1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    b.bytes_per_iteration = bytes.size();
    b.measure([&] {
        std::uint64_t sum = 0;
        for (std::uint8_t v : bytes) sum += v;
        runner::black_box(sum);
    });
    return TestResult::success();
}

TestResult bench_trivial(BenchContext& b) {
    std::uint64_t counter = 0;
    b.measure([&] {
        ++counter;
        runner::black_box(counter);
    });
    return TestResult::success();
}

TestResult bench_never_measures(BenchContext&) { return TestResult::success(); }

TestResult bench_fails(BenchContext& b) {
    b.measure([] {});
    runner::fail_static("benchmark broke");
}

TestResult plain_test() { return TestResult::success(); }

runner::TestCase bench(const char* name, runner::BenchFn fn) {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name(name);
    test.descriptor.source_path = "e2e/bench_fixture.cpp";
    test.descriptor.kind = runner::TestKind::Integration;
    test.function = runner::PlainBench{fn};
    return test;
}

const runner::TestCase k_sum = bench("bench_sum_1k", &bench_sum_1k);
const runner::TestCase k_trivial = bench("bench_trivial", &bench_trivial);
const runner::TestCase k_never = bench("bench_never_measures", &bench_never_measures);
const runner::TestCase k_fails = bench("bench_fails", &bench_fails);
const runner::TestCase k_plain = [] {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name("plain_test");
    test.descriptor.kind = runner::TestKind::Integration;
    test.function = runner::PlainTest{&plain_test};
    return test;
}();

const runner::TestCase* const k_table[] = {&k_plain, &k_sum, &k_trivial, &k_never, &k_fails};

}  // namespace

int main() {
    runner::run_static_suite(k_table, sizeof k_table / sizeof k_table[0]);
    return 0;
}
