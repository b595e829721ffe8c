// A fixture suite of our own, declared with the authoring macros and built
// with runner_main, for end-to-end tests of the reports: every way a test
// can end. The registry hands the tests out in name order.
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
#include <chrono>
#include <thread>
#include <vector>

#include "runner/entry.hpp"
#include "runner/test.hpp"

TEST(alpha_passes) { runner::print_out("alpha says hi\n"); }

TEST(beta_fails) {
    runner::print_out("beta before failing\n");
    runner::fail("beta broke");
}

TEST(delta_ignored, IGNORE) {}

TEST(epsilon_ignored_with_reason, IGNORE("not on this machine")) {}

TEST(gamma_should_panic, SHOULD_FAIL("boom")) { runner::fail("big boom"); }

TEST(iota_should_panic_but_passes, SHOULD_FAIL) {}

BENCH(lambda_bench, bench) {
    int counter = 0;
    bench.measure([&] {
        ++counter;
        runner::black_box(counter);
    });
}

BENCH(mu_bench_bytes, bench) {
    bench.bytes_per_iteration = 1024;
    std::vector<unsigned char> data(1024, 7);
    bench.measure([&] {
        unsigned sum = 0;
        for (unsigned char c : data) sum += c;
        runner::black_box(sum);
    });
}

// What the declarations do not say: a body that returns its failure, and an
// integration test (the integration time thresholds apply to it).
namespace {

runner::TestCase described(const char* name, std::size_t line, runner::TestFn fn, runner::TestKind kind) {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name(name);
    test.descriptor.source_path = "e2e/fixture_suite.cpp";
    test.descriptor.start_line = line;
    test.descriptor.start_col = 1;
    test.descriptor.end_line = line;
    test.descriptor.end_col = 1;
    test.descriptor.kind = kind;
    test.function = runner::PlainTest{fn};
    return test;
}

runner::TestResult eta() { return runner::TestResult::failure("eta said no"); }

runner::TestResult kappa() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return runner::TestResult::success();
}

[[maybe_unused]] const bool g_registered = [] {
    runner::register_test(described("eta_returns_failure", __LINE__, &eta, runner::TestKind::Unit));
    runner::register_test(described("kappa_slow", __LINE__, &kappa, runner::TestKind::Integration));
    return true;
}();

}  // namespace
