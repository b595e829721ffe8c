// A suite whose entry runs every test in a child process of its own (failures
// abort the process), with tests that end in every way a child can: passing,
// failing, returning a failure, crashing, aborting, exiting with a stray
// status, and failing as expected.
#include <chrono>
#include <iostream>
#include <thread>

#include "platform/platform.hpp"
#include "platform/testing/platform_testing.hpp"
#include "runner/entry.hpp"
#include "runner/test.hpp"

TEST(passes) { std::cout << "hello from passes\n"; }

TEST(fails) {
    runner::print_out("about to fail\n");
    runner::fail_static("this test fails");
}

TEST(crashes) {
    runner::print_out("about to crash\n");
    platform::crash_by_null_store();
}

TEST(aborts) {
    runner::print_out("about to abort\n");
    platform::fail_fast_abort();
}

TEST(exits_oddly) { platform::exit_process(3); }

TEST(fails_as_expected, SHOULD_FAIL("on purpose")) { runner::fail_static("failing on purpose"); }

// A child removes the isolation variables, so programs a test starts do not
// take themselves for children.
TEST(child_env_is_clean) { CHECK(!platform::env_is_set("__TEST_INVOKE")) << "__TEST_INVOKE is still set"; }

namespace {

// A body that returns its failure, which a declaration cannot say.
runner::TestResult returns_failure() { return runner::TestResult::failure("returned a failure"); }

// A test registered by hand, without a declaration.
runner::TestCase fixture_test(const char* name) {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name(name);
    test.descriptor.source_path = "e2e/isolation_fixture.cpp";
    test.descriptor.kind = runner::TestKind::Unit;
    return test;
}

[[maybe_unused]] const bool g_registered = [] {
    runner::TestCase test = fixture_test("returns_failure");
    test.function = runner::PlainTest{&returns_failure};
    runner::register_test(test);
    return true;
}();

}  // namespace

int main() {
    // A test whose child hangs (for the test of children ending with their
    // parent).
    if (platform::env_is_set("ISOLATION_FIXTURE_HANG")) {
        runner::TestCase hangs = fixture_test("hangs");
        hangs.function = runner::PlainTest{[] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return runner::TestResult::success();
        }};
        runner::register_test(hangs);
    }
    // An owned test cannot run in a child: the run stops with a fatal error.
    if (platform::env_is_set("ISOLATION_FIXTURE_OWNED")) {
        runner::TestCase owned = fixture_test("owned");
        owned.function = runner::OwnedTest{[] { return runner::TestResult::success(); }};
        runner::register_test(owned);
    }
    return runner::run_registered_suite(runner::Settings{.isolate = true});
}
