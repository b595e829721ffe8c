// A tiny suite on the static runner entry, for the process-level tests of
// the entry (entry_test): exit statuses, help, listing, reports, capture of
// helper threads and a closed standard output.
//
//   alpha_passes          prints "alpha output" and passes
//   beta_fails            prints "beta output", then fails with "beta went wrong"
//   gamma_uses_a_thread   a helper thread it starts prints "from helper thread"
//   delta_ignored         ignored, with the message "not today"
//
// With SUITE_FIXTURE_OWNED set, the table also holds an owned test function,
// which the static entry must refuse.
#include <string>

#include "platform/platform.hpp"
#include "runner/capture.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"
#include "runner/thread.hpp"

namespace {

using runner::TestCase;
using runner::TestResult;

TestResult alpha() {
    runner::print_out("alpha output\n");
    return TestResult::success();
}

TestResult beta() {
    runner::print_out("beta output\n");
    runner::fail("beta went wrong");
}

TestResult gamma() {
    runner::Thread helper = runner::start_thread("helper", [] { runner::print_out("from helper thread\n"); });
    helper.join();
    return TestResult::success();
}

TestResult delta() { return TestResult::success(); }

runner::TestDescriptor descriptor(const char* name) {
    runner::TestDescriptor d;
    d.name = runner::CaseName::static_name(name);
    d.source_path = "support/programs/suite_fixture";
    d.kind = runner::TestKind::Integration;
    return d;
}

runner::TestDescriptor ignored(const char* name, const char* message) {
    runner::TestDescriptor d = descriptor(name);
    d.ignore = true;
    d.ignore_message = message;
    return d;
}

}  // namespace

int main() {
    static const TestCase kAlpha{descriptor("alpha_passes"), runner::PlainTest{&alpha}};
    static const TestCase kBeta{descriptor("beta_fails"), runner::PlainTest{&beta}};
    static const TestCase kGamma{descriptor("gamma_uses_a_thread"), runner::PlainTest{&gamma}};
    static const TestCase kDelta{ignored("delta_ignored", "not today"), runner::PlainTest{&delta}};
    static const TestCase kOwned{descriptor("owned"), runner::OwnedTest{[] { return TestResult::success(); }}};

    static const TestCase* const kTable[] = {&kAlpha, &kBeta, &kGamma, &kDelta};
    static const TestCase* const kTableWithOwned[] = {&kAlpha, &kOwned};

    if (platform::env_is_set("SUITE_FIXTURE_OWNED")) return runner::run_static_suite(kTableWithOwned, 2);
    return runner::run_static_suite(kTable, 4);
}
