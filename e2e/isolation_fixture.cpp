// A suite whose entry runs every test in a child process of its own (failures
// abort the process), with tests that end in every way a child can: passing,
// failing, returning a failure, crashing, aborting, exiting with a stray
// status, and failing as expected.
#include <chrono>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "runner/capture.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"
#include "runner/model.hpp"

namespace {

using runner::TestResult;

TestResult passes() {
    std::cout << "hello from passes\n";
    return TestResult::success();
}

TestResult fails() {
    runner::print_out("about to fail\n");
    runner::fail_static("this test fails");
}

TestResult returns_failure() { return TestResult::failure("returned a failure"); }

TestResult crashes() {
    runner::print_out("about to crash\n");
    platform::crash_by_null_store();
}

TestResult aborts() {
    runner::print_out("about to abort\n");
    platform::fail_fast_abort();
}

TestResult exits_oddly() { platform::exit_process(3); }

TestResult fails_as_expected() { runner::fail_static("failing on purpose"); }

// A child removes the isolation variables, so programs a test starts do not
// take themselves for children.
TestResult child_env_is_clean() {
    if (platform::env_is_set("__TEST_INVOKE")) return TestResult::failure("__TEST_INVOKE is still set");
    return TestResult::success();
}

runner::TestCase make(const char* name, runner::TestFn fn,
                      runner::PanicExpectation expectation = runner::PanicExpectation::not_expected()) {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name(name);
    test.descriptor.source_path = "e2e/isolation_fixture.cpp";
    test.descriptor.panic_expectation = expectation;
    test.descriptor.kind = runner::TestKind::Integration;
    test.function = runner::PlainTest{fn};
    return test;
}

}  // namespace

int main() {
    std::vector<runner::TestCase> tests = {
        make("passes", &passes),
        make("fails", &fails),
        make("returns_failure", &returns_failure),
        make("crashes", &crashes),
        make("aborts", &aborts),
        make("exits_oddly", &exits_oddly),
        make("fails_as_expected", &fails_as_expected, runner::PanicExpectation::expected_with_text("on purpose")),
        make("child_env_is_clean", &child_env_is_clean),
    };
    // A test whose child hangs (for the test of children ending with their
    // parent).
    if (platform::env_is_set("ISOLATION_FIXTURE_HANG")) {
        tests.push_back(make("hangs", [] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return TestResult::success();
        }));
    }
    // An owned test cannot run in a child: the run stops with a fatal error.
    if (platform::env_is_set("ISOLATION_FIXTURE_OWNED")) {
        runner::TestCase owned = make("owned", &passes);
        owned.function = runner::OwnedTest{[] { return TestResult::success(); }};
        tests.push_back(std::move(owned));
    }
    platform::Result<std::vector<std::string>> arguments = platform::process_arguments();
    if (!arguments.is_ok()) return 101;
    runner::run_suite(arguments.value(), std::move(tests),
                      runner::OutputOverrides{/*show_output=*/false, /*failures_abort=*/true});
    return 0;
}
