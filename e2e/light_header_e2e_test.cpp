// The suite that includes the test header first (light_header_fixture.cpp),
// run as a built program, one test at a time: each failing check still shows
// its values, and the helpers that take text take a std::string.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/e2e_support.hpp"
#include "build_paths.hpp"

namespace {

// The built light-header fixture program that every case runs; its path comes from the build.
const std::string kFixture = LIGHT_HEADER_FIXTURE_PATH;

class LightHeaderE2e : public ::testing::Test {
protected:
    // Runs before each test, so every fixture run starts from the environment that
    // e2e::clear_runner_environment leaves, not from whatever this process holds.
    void SetUp() override { e2e::clear_runner_environment(); }
};

// One expected run: the test to select, the exit status it must give, and text that must appear
// somewhere in standard output, matched as a substring rather than the whole output.
struct Case {
    const char* test;
    // 101 for a failing test; 0 for the skip case, since an ignored test does not fail the run.
    int status;
    const char* shown;  // what the run's standard output holds
};

TEST_F(LightHeaderE2e, EachTestShowsWhatWentWrong) {
    // For the thread case only the line's start is matched, up to "(".
    const Case cases[] = {
        {"values::string_and_literal", 101,
         "CHECK_EQ(std::string(\"ab\"), \"ac\") failed\n  left:  \"ab\"\n  right: \"ac\"\n"},
        {"values::null_c_string_and_view", 101,
         "CHECK_EQ(none, std::string_view(\"x\")) failed\n  left:  nullptr\n  right: \"x\"\n"},
        {"values::optionals", 101,
         "CHECK_EQ(std::optional<int>(3), std::optional<int>()) failed\n  left:  optional(3)\n  right: nullopt\n"},
        {"values::pairs_in_a_sequence", 101,
         "CHECK_EQ(left, right) failed\n"
         "  left:  1 element, from index 0: [(1, \"a\")]\n"
         "  right: 1 element, from index 0: [(1, \"b\")]\n"
         "  first difference at index 0: (1, \"a\") vs (1, \"b\")\n"},
        {"values::streamed", 101,
         "CHECK_EQ(shop::Price{100}, shop::Price{250}) failed\n  left:  1.00 EUR\n  right: 2.50 EUR\n"},
        {"values::integers_by_value", 101, "CHECK_LT(0u, -1) failed\n  left:  0\n  right: -1\n"},
        {"values::decomposed_strings", 101,
         "CHECK(name == std::string(\"bob\")) failed: owner ann\n  left:  \"ann\"\n  right: \"bob\"\n"},
        {"text::skip_with_owned_reason", 0, "test text::skip_with_owned_reason ... ignored, no device\n"},
        {"text::fail_with_owned_text", 101, ":\nbroke at 3\n"},
        {"text::print_owned", 101, "---- text::print_owned stdout ----\nprinted\n"},
        {"text::thread_named_by_string", 101, "thread 'worker' ("},
    };
    for (const Case& c : cases) {
        // --exact with a full name selects that one test, and a single thread keeps its report in
        // order.
        e2e::Ran r = e2e::run(kFixture, {"--exact", c.test, "--test-threads", "1"});
        // Each failure message carries the case name and both streams, so a mismatch shows the
        // whole run.
        EXPECT_EQ(r.status, c.status) << c.test << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.test << "\n" << r.out << r.err;
        // Proves the filter matched exactly one test, so the shown text came from that test alone.
        EXPECT_NE(r.out.find("running 1 test\n"), std::string::npos) << c.test << "\n" << r.out;
    }
}

}  // namespace
