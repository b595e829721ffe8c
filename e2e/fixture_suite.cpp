// A fixture suite of our own on the static runner entry, for end-to-end
// tests of the reports: every way a test can end. Names are in byte order,
// as the runner never sorts.
//
//   alpha_passes                  prints a line and passes
//   beta_fails                    prints a line, then raises "beta broke"
//   delta_ignored                 ignored, no reason
//   epsilon_ignored_with_reason   ignored with "not on this machine"
//   eta_returns_failure           returns the failure "eta said no" (judged Failed)
//   gamma_should_panic            expects "boom", raises "big boom" (passes)
//   iota_should_panic_but_passes  expects a failure, returns normally
//   kappa_slow                    an integration test that takes 200 ms
//   lambda_bench                  a benchmark of a trivial routine
//   mu_bench_bytes                a benchmark that declares 1024 bytes per iteration
//
// E2E_FIXTURE_ONLY, when set, is a comma-free name: the table then holds just
// that entry (so one test can be run alone with its exact report).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "runner/bench.hpp"
#include "runner/capture.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"

namespace {

using runner::TestResult;

TestResult alpha() {
    runner::print_out("alpha says hi\n");
    return TestResult::success();
}

TestResult beta() {
    runner::print_out("beta before failing\n");
    runner::fail("beta broke");
}

TestResult nothing() { return TestResult::success(); }

TestResult eta() { return TestResult::failure("eta said no"); }

TestResult gamma() { runner::fail("big boom"); }

TestResult kappa() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return TestResult::success();
}

TestResult lambda(runner::BenchContext& bench) {
    int counter = 0;
    bench.measure([&] {
        ++counter;
        runner::black_box(counter);
    });
    return TestResult::success();
}

TestResult mu(runner::BenchContext& bench) {
    bench.bytes_per_iteration = 1024;
    std::vector<unsigned char> data(1024, 7);
    bench.measure([&] {
        unsigned sum = 0;
        for (unsigned char c : data) sum += c;
        runner::black_box(sum);
    });
    return TestResult::success();
}

runner::TestDescriptor describe(const char* name, std::size_t line, runner::TestKind kind = runner::TestKind::Unit) {
    runner::TestDescriptor d;
    d.name = runner::CaseName::static_name(name);
    d.source_path = "e2e\\fixture";
    d.start_line = line;
    d.start_col = 4;
    d.end_line = line;
    d.end_col = 4 + std::string(name).size();
    d.kind = kind;
    return d;
}

runner::TestCase make(const char* name, std::size_t line, runner::TestFunction f) {
    return runner::TestCase{describe(name, line), std::move(f)};
}

const runner::TestCase kAlpha = make("alpha_passes", 10, runner::PlainTest{&alpha});
const runner::TestCase kBeta = make("beta_fails", 20, runner::PlainTest{&beta});
const runner::TestCase kDelta = [] {
    runner::TestCase c = make("delta_ignored", 30, runner::PlainTest{&nothing});
    c.descriptor.ignore = true;
    return c;
}();
const runner::TestCase kEpsilon = [] {
    runner::TestCase c = make("epsilon_ignored_with_reason", 40, runner::PlainTest{&nothing});
    c.descriptor.ignore = true;
    c.descriptor.ignore_message = "not on this machine";
    return c;
}();
const runner::TestCase kEta = make("eta_returns_failure", 50, runner::PlainTest{&eta});
const runner::TestCase kGamma = [] {
    runner::TestCase c = make("gamma_should_panic", 60, runner::PlainTest{&gamma});
    c.descriptor.panic_expectation = runner::PanicExpectation::expected_with_text("boom");
    return c;
}();
const runner::TestCase kIota = [] {
    runner::TestCase c = make("iota_should_panic_but_passes", 70, runner::PlainTest{&nothing});
    c.descriptor.panic_expectation = runner::PanicExpectation::expected();
    return c;
}();
const runner::TestCase kKappa = [] {
    runner::TestCase c = make("kappa_slow", 80, runner::PlainTest{&kappa});
    c.descriptor.kind = runner::TestKind::Integration;
    return c;
}();
const runner::TestCase kLambda = make("lambda_bench", 90, runner::PlainBench{&lambda});
const runner::TestCase kMu = make("mu_bench_bytes", 100, runner::PlainBench{&mu});

const runner::TestCase* const kTable[] = {&kAlpha, &kBeta, &kDelta, &kEpsilon, &kEta,
                                          &kGamma, &kIota, &kKappa, &kLambda, &kMu};

}  // namespace

int main() {
    std::vector<const runner::TestCase*> table(std::begin(kTable), std::end(kTable));
    if (std::optional<std::string> only = platform::get_env("E2E_FIXTURE_ONLY")) {
        std::vector<const runner::TestCase*> picked;
        for (const runner::TestCase* c : table) {
            if (c->descriptor.name.text() == *only) picked.push_back(c);
        }
        table = picked;
    }
    runner::run_static_suite(table.data(), table.size());
    return 0;
}
