// A suite whose entry runs every test in a child process of its own (failures
// abort the process), with tests that end in every way a child can: passing,
// failing, returning a failure, crashing, aborting, exiting with a stray
// status, and failing as expected.
#include <iostream>

#include "platform/platform.hpp"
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

[[maybe_unused]] const bool g_registered = [] {
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::static_name("returns_failure");
    test.descriptor.source_path = "e2e/isolation_fixture.cpp";
    test.descriptor.kind = runner::TestKind::Unit;
    test.function = runner::PlainTest{&returns_failure};
    runner::register_test(test);
    return true;
}();

}  // namespace

int main() {
    runner::run_registered_suite(runner::OutputOverrides{/*show_output=*/false, /*failures_abort=*/true});
    return 0;
}
