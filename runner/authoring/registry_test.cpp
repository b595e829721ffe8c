// Declarations and the registry: what a TEST or BENCH records (name, kind,
// markers, source span), the order the registry hands out, refused names,
// and the registered-suite entry.
#define RUNNER_NO_SHORT_MACROS
#include "runner/test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/bench_run.hpp"
#include "console/entry.hpp"
#include "runner/entry.hpp"

namespace {

// Checks the registry through declarations made at namespace scope with RUNNER_TEST and
// RUNNER_BENCH, which register before main, and reads them back with registered_tests. The tests
// compare recorded names, markers, paths and column spans, call the bodies, and confirm that texts
// built at run time outlive their sources. They also check byte ordering and the refusal of empty
// or duplicate names on hand-built cases, and drive registered_suite_exit_status through a fake
// SuiteEnvironment to see that refusal happens before parsing and that cases run in name order.
// This counter records calls of the plain test's body.
int g_plain_runs = 0;
// Set by the bench body to the mode it saw, then read after run_bench_once.
std::string g_bench_mode;

// __LINE__ + 1 names the declaration on the next line, so the expected line stays correct when
// lines above move.
const unsigned kPlainLine = __LINE__ + 1;
RUNNER_TEST(registry::plain) { ++g_plain_runs; }
const unsigned kIgnoredLine = __LINE__ + 1;
RUNNER_TEST(registry::ignored, IGNORE) {}
RUNNER_TEST(registry::ignored_with_reason, IGNORE("too slow")) {}
RUNNER_TEST(registry::should_fail, SHOULD_FAIL) {}
RUNNER_TEST(registry::should_fail_with_text, SHOULD_FAIL("overflow")) {}
// Both markers apply to one declaration: ignored with "later" and expected to fail with "x".
RUNNER_TEST(registry::both_markers, SHOULD_FAIL("x"), IGNORE("later")) {}
// The RUNNER_-prefixed spellings record the same as the short ones, here in the reverse order.
RUNNER_TEST(registry::full_names, RUNNER_IGNORE("spelled out"), RUNNER_SHOULD_FAIL) {}
// Spaces around the name and the marker are trimmed, so the name recorded is "registry::spaced".
RUNNER_TEST( registry::spaced , IGNORE ) {}
const unsigned kBenchLine = __LINE__ + 1;
// `handle` comes after the first comma, so it is not part of the recorded name.
RUNNER_BENCH(registry::bench, handle) {
    g_bench_mode = handle.mode() == runner::BenchContext::Mode::SinglePass ? "single pass" : "measure";
}
RUNNER_BENCH(registry::bench_ignored, b, IGNORE("needs a quiet machine")) { (void)b; }
// VeryLongNamesAreKeptWhole checks that this whole name is recorded and that its span matches its
// length.
RUNNER_TEST(registry::a_very_long_name_that_goes_on::and_on_and_on_through_many_groups::of_words_until_it_is_longer_than_any_terminal_line_or_any_identifier_a_person_would_type::and_then_some_more_words_for_good_measure::so_that_nothing_along_the_way_cuts_or_pads_it_by_accident::done) {}

// Throws instead of returning something, so a missing registration fails the current test and
// names the case.
const runner::TestCase& find(const std::vector<runner::TestCase>& tests, std::string_view name) {
    auto it = std::find_if(tests.begin(), tests.end(),
                           [&](const runner::TestCase& t) { return t.descriptor.name.text() == name; });
    if (it == tests.end()) throw std::runtime_error("not registered: " + std::string(name));
    return *it;
}

TEST(Declarations, RecordNameKindMarkersAndTheSpanOfTheName) {
    const std::vector<runner::TestCase> tests = runner::registered_tests();
    struct Expected {
        const char* name;
        bool ignore;
        std::optional<std::string_view> ignore_message;
        runner::PanicExpectation::Kind panic;
        std::string_view panic_text;
    };
    using PK = runner::PanicExpectation::Kind;
    // Benchmarks are listed with tests because declared_case records every declaration the same
    // way.
    const Expected cases[] = {
        {"registry::plain", false, std::nullopt, PK::NotExpected, ""},
        {"registry::ignored", true, std::nullopt, PK::NotExpected, ""},
        {"registry::ignored_with_reason", true, "too slow", PK::NotExpected, ""},
        {"registry::should_fail", false, std::nullopt, PK::Expected, ""},
        {"registry::should_fail_with_text", false, std::nullopt, PK::ExpectedWithText, "overflow"},
        {"registry::both_markers", true, "later", PK::ExpectedWithText, "x"},
        {"registry::full_names", true, "spelled out", PK::Expected, ""},
        {"registry::spaced", true, std::nullopt, PK::NotExpected, ""},
        {"registry::bench", false, std::nullopt, PK::NotExpected, ""},
        {"registry::bench_ignored", true, "needs a quiet machine", PK::NotExpected, ""},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.name);
        const runner::TestDescriptor& d = find(tests, e.name).descriptor;
        EXPECT_EQ(d.ignore, e.ignore);
        EXPECT_EQ(d.ignore_message, e.ignore_message);
        EXPECT_EQ(d.panic_expectation.kind, e.panic);
        EXPECT_EQ(d.panic_expectation.text, e.panic_text);
        // Benchmarks are also recorded with kind Unit, as declared_case sets for every
        // declaration.
        EXPECT_EQ(d.kind, runner::TestKind::Unit);
        // The build defines the project root: the path is relative to it.
        EXPECT_EQ(d.source_path, "runner/authoring/registry_test.cpp");
        EXPECT_EQ(d.end_line, d.start_line);
        // The span equals the name's length for tests and benchmarks alike.
        EXPECT_EQ(d.end_col - d.start_col, std::string_view(e.name).size());
    }

    // The span is the name's: it starts right after "RUNNER_TEST(".
    const runner::TestDescriptor& plain = find(tests, "registry::plain").descriptor;
    EXPECT_EQ(plain.start_line, kPlainLine);
    // "RUNNER_TEST(" has 12 characters, so the name begins in column 13.
    EXPECT_EQ(plain.start_col, 13u);
    EXPECT_EQ(find(tests, "registry::ignored").descriptor.start_line, kIgnoredLine);
    const runner::TestDescriptor& bench = find(tests, "registry::bench").descriptor;
    EXPECT_EQ(bench.start_line, kBenchLine);
    // "RUNNER_BENCH(" has 13 characters, so the name begins in column 14.
    EXPECT_EQ(bench.start_col, 14u);
}

TEST(Declarations, TestsAndBenchmarksCallTheirBodies) {
    const std::vector<runner::TestCase> tests = runner::registered_tests();
    const runner::TestCase& plain = find(tests, "registry::plain");
    ASSERT_TRUE(std::holds_alternative<runner::PlainTest>(plain.function));
    const int before = g_plain_runs;
    // Calling fn() runs the body once, shown by the counter going up by exactly one.
    EXPECT_TRUE(std::get<runner::PlainTest>(plain.function).fn().is_success());
    EXPECT_EQ(g_plain_runs, before + 1);

    const runner::TestCase& bench = find(tests, "registry::bench");
    ASSERT_TRUE(std::holds_alternative<runner::PlainBench>(bench.function));
    // run_bench_once runs the body in SinglePass mode, which the body writes into g_bench_mode.
    EXPECT_TRUE(runner::run_bench_once(bench.function).is_success());
    EXPECT_EQ(g_bench_mode, "single pass");
}

TEST(Declarations, VeryLongNamesAreKeptWhole) {
    const std::string name =
        "registry::a_very_long_name_that_goes_on::and_on_and_on_through_many_groups::of_words_until_it_is_longer_"
        "than_any_terminal_line_or_any_identifier_a_person_would_type::and_then_some_more_words_for_good_measure::"
        "so_that_nothing_along_the_way_cuts_or_pads_it_by_accident::done";
    const std::vector<runner::TestCase> tests = runner::registered_tests();
    const runner::TestDescriptor& d = find(tests, name).descriptor;
    EXPECT_EQ(d.name.text(), name);
    EXPECT_EQ(d.end_col - d.start_col, name.size());
}

// Registers a test whose texts are all made at run time and die with this
// function, the way a loop registering generated tests makes them.
void register_made_test(int number) {
    // The 40 dots make each text longer than common small-string buffers, so it sits on the heap
    // and is freed when this function returns.
    const std::string suffix = " of generated test " + std::to_string(number) + std::string(40, '.');
    const std::string reason = "reason" + suffix;
    const std::string expected = "expected" + suffix;
    const std::string path = "generated/path" + suffix;
    runner::TestCase test;
    test.descriptor.name = runner::CaseName::owned("registry::made_" + std::to_string(number));
    test.descriptor.ignore = true;
    test.descriptor.ignore_message = reason;
    test.descriptor.panic_expectation = runner::PanicExpectation::expected_with_text(expected);
    test.descriptor.source_path = path;
    test.function = runner::OwnedTest{[] { return runner::TestResult::success(); }};
    runner::register_test(std::move(test));
}

TEST(RegisterTest, KeepsTextsBuiltAtRunTime) {
    for (int number = 0; number < 4; ++number) register_made_test(number);
    // Memory the dead texts held is handed out again and overwritten.
    std::vector<std::string> reuse;
    // 71 bytes lies between the lengths of the dead texts, 66 for the reason up to 74 for the
    // path, so the allocator is likely to reuse their blocks.
    for (int i = 0; i < 64; ++i) reuse.emplace_back(std::string(71, 'x'));

    const std::vector<runner::TestCase> tests = runner::registered_tests();
    for (int number = 0; number < 4; ++number) {
        const std::string suffix = " of generated test " + std::to_string(number) + std::string(40, '.');
        const runner::TestDescriptor& d = find(tests, "registry::made_" + std::to_string(number)).descriptor;
        ASSERT_TRUE(d.ignore_message.has_value());
        // Matching texts after the reuse show the registered case holds its own copies.
        EXPECT_EQ(*d.ignore_message, "reason" + suffix);
        EXPECT_EQ(d.panic_expectation.kind, runner::PanicExpectation::Kind::ExpectedWithText);
        EXPECT_EQ(d.panic_expectation.text, "expected" + suffix);
        EXPECT_EQ(d.source_path, "generated/path" + suffix);
    }
}

TEST(Declarations, DeclaredNameIsTheTextBeforeTheFirstComma) {
    // Covers a comma inside quoted marker text, surrounding spaces, a benchmark's handle, empty
    // text and a name that trims to nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a::b, IGNORE(\"x, y\")", "a::b"},
        {"  spaced  ,IGNORE", "spaced"},
        {"bench, handle, SHOULD_FAIL", "bench"},
        {"", ""},
        {" , IGNORE", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(runner::detail::declared_name(text), name) << text;
}

// ---------------------------------------------------------------------------
// Order and refused names
// ---------------------------------------------------------------------------

runner::TestCase at(const char* name, const char* file, std::size_t line, std::size_t col = 6) {
    // Builds a case with a static name and a position; column 6 is the default that appears in the
    // expected error texts.
    runner::TestCase t;
    t.descriptor.name = runner::CaseName::static_name(name);
    t.descriptor.source_path = file;
    t.descriptor.start_line = line;
    t.descriptor.start_col = col;
    t.function = runner::PlainTest{[] { return runner::TestResult::success(); }};
    return t;
}

std::vector<std::string> names_of(const std::vector<runner::TestCase>& tests) {
    std::vector<std::string> names;
    for (const runner::TestCase& t : tests) names.emplace_back(t.descriptor.name.text());
    return names;
}

TEST(OrderRegisteredTests, ByteOrderOfNames) {
    // Expected order by byte: "10" before "9" since '1' < '9'; digits, then 'B', then '_'; "a"
    // before "a::a" as its prefix; "a::b" before "a_b" since ':' < '_'; the UTF-8 lead byte 0xC3
    // sorts last.
    runner::OrderedTests ordered = runner::order_registered_tests({
        at("b", "f.cpp", 1), at("a_b", "f.cpp", 2), at("a::b", "f.cpp", 3), at("B", "f.cpp", 4),
        at("\xC3\xA9t\xC3\xA9", "f.cpp", 5),  // UTF-8 bytes sort after ASCII
        at("a", "f.cpp", 6), at("a::a", "f.cpp", 7), at("_", "f.cpp", 8), at("10", "f.cpp", 9), at("9", "f.cpp", 10),
    });
    EXPECT_EQ(ordered.error, "");
    EXPECT_EQ(names_of(ordered.tests), (std::vector<std::string>{"10", "9", "B", "_", "a", "a::a", "a::b", "a_b", "b",
                                                                  "\xC3\xA9t\xC3\xA9"}));
}

TEST(OrderRegisteredTests, RefusesDuplicateAndEmptyNamesNamingEveryPosition) {
    struct Case {
        const char* label;
        std::vector<runner::TestCase> tests;
        std::string error;
    };
    // Positions appear in registration order within each group; "ok" and "fine" are not reported,
    // yet no case is returned.
    const Case cases[] = {
        {"two", {at("x::dup", "a_test.cpp", 3), at("ok", "a_test.cpp", 5), at("x::dup", "b_test.cpp", 9, 7)},
         "error: duplicate test name `x::dup`, declared at a_test.cpp:3:6 and at b_test.cpp:9:7\n"},
        {"three and another pair",
         {at("t", "a.cpp", 1), at("u", "a.cpp", 2), at("t", "b.cpp", 3), at("u", "c.cpp", 4), at("t", "c.cpp", 5)},
         "error: duplicate test name `t`, declared at a.cpp:1:6, at b.cpp:3:6 and at c.cpp:5:6\n"
         "error: duplicate test name `u`, declared at a.cpp:2:6 and at c.cpp:4:6\n"},
        {"no name", {at("", "a.cpp", 12), at("fine", "a.cpp", 13)}, "error: a test declared at a.cpp:12:6 has no name\n"},
    };
    for (const Case& c : cases) {
        runner::OrderedTests ordered = runner::order_registered_tests(c.tests);
        EXPECT_EQ(ordered.error, c.error) << c.label;
        // Any error, whatever other names are fine, leaves the returned list empty.
        EXPECT_TRUE(ordered.tests.empty()) << c.label;
    }
}

// ---------------------------------------------------------------------------
// The entry
// ---------------------------------------------------------------------------

struct World {
    World() {
        // Each callback appends its step to log, so a test can see which steps ran and in what
        // order.
        env.parse = [this](const std::vector<std::string>&) -> runner::ParseOutcome {
            log += "parse;";
            // Ready with default options sends the suite to run rather than to list.
            return runner::Ready{runner::RunOptions{}};
        };
        env.list = [this](const runner::RunOptions&, std::vector<runner::TestCase>) {
            log += "list;";
            return runner::IoStatus::ok();
        };
        env.run = [this](const runner::RunOptions&, std::vector<runner::TestCase> tests) -> runner::IoResult<bool> {
            log += "run;";
            ran = names_of(tests);
            // Returning true from run is what the tests below see as exit status 0.
            return true;
        };
        env.write_error = [this](std::string_view text) { errors += text; };
        env.install_capture_hooks = [] {};
        env.reset_failure_hook = [] {};
    }
    runner::SuiteEnvironment env;
    std::string log;
    std::string errors;
    std::vector<std::string> ran;
};

TEST(RegisteredSuiteExitStatus, DuplicatesGive101BeforeAnythingElse) {
    World w;
    const int status = runner::registered_suite_exit_status(
        {"suite", "--list"}, {at("same", "a.cpp", 1), at("same", "a.cpp", 2)}, std::nullopt, w.env);
    EXPECT_EQ(status, 101);
    EXPECT_EQ(w.errors, "error: duplicate test name `same`, declared at a.cpp:1:6 and at a.cpp:2:6\n");
    // An empty log shows parse never ran: the name check comes before the command line.
    EXPECT_EQ(w.log, "");  // not even the command line was looked at
}

TEST(RegisteredSuiteExitStatus, RunsTheTestsInNameOrder) {
    World w;
    EXPECT_EQ(runner::registered_suite_exit_status({"suite"}, {at("b", "a.cpp", 1), at("a", "a.cpp", 2)}, std::nullopt,
                                                   w.env),
              0);
    EXPECT_EQ(w.log, "parse;run;");
    // "b" was registered first, yet run receives "a" first because cases are sorted by name.
    EXPECT_EQ(w.ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.errors, "");
}

TEST(RegisteredSuiteExitStatus, AnEmptyRegistryRunsNothingAndPasses) {
    World w;
    // An empty list has no empty or duplicate names, so it reaches run and the suite passes.
    EXPECT_EQ(runner::registered_suite_exit_status({"suite"}, {}, std::nullopt, w.env), 0);
    EXPECT_EQ(w.log, "parse;run;");
    EXPECT_TRUE(w.ran.empty());
}

}  // namespace
