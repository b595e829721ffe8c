// Table tests and fixtures: the names and markers each declaration
// registers, and what running each registered test does.
#define RUNNER_NO_SHORT_MACROS
#include "runner/fixture.hpp"
#include "runner/table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/entry.hpp"
#include "run/failure.hpp"

namespace {

// A case type with a text name member, so each case becomes a test named after it, such as
// table::sizes::kib.
struct Size {
    const char* name;
    const char* text;
    long value;
};

// Filled by the table bodies in run order and cleared by the test that reads it.
std::vector<std::string> g_seen;

// Holds the line of the declaration below, checked against the registered start_line.
const unsigned kSizesLine = __LINE__ + 1;
RUNNER_TEST_TABLE(table::sizes, (Size{"kib", "1K", 1024}, Size{"mib", "1M", 1048576}, Size{"one", "1", 1})) {
    g_seen.push_back(std::string(c.text) + "=" + std::to_string(c.value));
    // The case is recorded before the failure, so "1=1" appears even though this test fails.
    if (c.value == 1) runner::fail("one is too small");
}

// Cases without a name member are numbered; markers apply to every case.
RUNNER_TEST_TABLE(table::squares, (std::pair<int, int>{2, 4}, std::pair<int, int>{3, 9}), IGNORE("later")) {
    // Case {3, 9} records "9/9".
    g_seen.push_back(std::to_string(c.first * c.first) + "/" + std::to_string(c.second));
}

// A case type whose `name` is not text is numbered too.
struct Weighted {
    // An int name is not text, so this case is numbered: table::weights::0.
    int name;
};
RUNNER_TEST_TABLE(table::weights, (Weighted{7})) { g_seen.push_back("weight " + std::to_string(c.name)); }

// Both cases register under table::twice::same; the duplicate is reported only when the tests are
// ordered.
RUNNER_TEST_TABLE(table::twice, (Size{"same", "1", 1}, Size{"same", "2", 2})) {}

std::vector<std::string> g_events;

// Each run makes a fresh fixture. The constructor records "made" and may fail; the destructor
// records the final count.
struct Counter {
    Counter() {
        g_events.push_back("made");
        // One-shot: the flag is cleared before failing, so only the next construction fails.
        if (g_refuse_next) {
            g_refuse_next = false;
            runner::fail("cannot make a counter");
        }
    }
    ~Counter() { g_events.push_back("destroyed " + std::to_string(count)); }
    static inline bool g_refuse_next = false;

protected:
    // Starts at 40 for every fixture, so counts always reaches 42.
    int count = 40;
};

const unsigned kCountsLine = __LINE__ + 1;
RUNNER_TEST_F(Counter, counts) {
    count += 2;
    g_events.push_back("body " + std::to_string(count));
}

RUNNER_TEST_F(Counter, fails_halfway, RUNNER_SHOULD_FAIL("halfway")) {
    ++count;
    // count is 41 when the body stops, which the destructor records.
    runner::fail("halfway");
}

RUNNER_TEST_F( Counter , spaced , IGNORE("not now") ) {}

// Linear search by name, returning the first match (the first of two duplicates) and throwing if
// none.
const runner::TestCase& find(const std::vector<runner::TestCase>& tests, std::string_view name) {
    auto it = std::find_if(tests.begin(), tests.end(),
                           [&](const runner::TestCase& t) { return t.descriptor.name.text() == name; });
    if (it == tests.end()) throw std::runtime_error("not registered: " + std::string(name));
    return *it;
}

// Runs a registered plain test; the failure's text, if it failed.
std::optional<std::string> run(std::string_view name) {
    const std::vector<runner::TestCase> tests = runner::registered_tests();
    // std::get throws std::bad_variant_access if the test is not a PlainTest.
    const runner::TestFn fn = std::get<runner::PlainTest>(find(tests, name).function).fn;
    std::optional<runner::FailurePayload> failure = runner::catch_failure([&] { (void)fn(); });
    if (!failure) return std::nullopt;
    // "?" stands in for a failure payload that carries no text.
    return std::string(runner::payload_text(*failure).value_or("?"));
}

TEST(TableTests, EachCaseIsATestNamedAfterItsCase) {
    const std::vector<runner::TestCase> tests = runner::registered_tests();
    std::vector<std::string> names;
    for (const runner::TestCase& t : tests) {
        if (t.descriptor.name.text().starts_with("table::")) names.emplace_back(t.descriptor.name.text());
    }
    // Registration follows declaration order in this file.
    EXPECT_EQ(names, (std::vector<std::string>{"table::sizes::kib", "table::sizes::mib", "table::sizes::one",
                                               "table::squares::0", "table::squares::1", "table::weights::0",
                                               "table::twice::same", "table::twice::same"}));
    const runner::TestDescriptor& mib = find(tests, "table::sizes::mib").descriptor;
    EXPECT_EQ(mib.start_line, kSizesLine);
    // "RUNNER_TEST_TABLE(" is 18 characters, so the table name starts at column 19 and ends 12
    // characters later.
    EXPECT_EQ(mib.start_col, 19u);  // the table's name
    EXPECT_EQ(mib.end_col, 19u + std::string_view("table::sizes").size());
    EXPECT_FALSE(mib.ignore);
    const runner::TestDescriptor& square = find(tests, "table::squares::1").descriptor;
    EXPECT_TRUE(square.ignore);
    EXPECT_EQ(square.ignore_message, std::optional<std::string>("later"));
}

// Runs cases out of declaration order to show each test binds its own case; g_seen follows the run
// order.
TEST(TableTests, EachTestRunsTheBodyWithItsOwnCase) {
    g_seen.clear();
    EXPECT_EQ(run("table::sizes::mib"), std::nullopt);
    EXPECT_EQ(run("table::sizes::kib"), std::nullopt);
    EXPECT_EQ(run("table::sizes::one"), std::optional<std::string>("one is too small"));
    EXPECT_EQ(run("table::squares::1"), std::nullopt);
    EXPECT_EQ(run("table::weights::0"), std::nullopt);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"1M=1048576", "1K=1024", "1=1", "9/9", "weight 7"}));
}

TEST(TableTests, TwoCasesWithOneNameAreRefusedLikeTwoTests) {
    std::vector<runner::TestCase> twice;
    for (const runner::TestCase& t : runner::registered_tests()) {
        if (t.descriptor.name.text() == "table::twice::same") twice.push_back(t);
    }
    const runner::OrderedTests ordered = runner::order_registered_tests(twice);
    // rfind(prefix, 0) == 0 tests whether the error text starts with the prefix.
    EXPECT_EQ(ordered.error.rfind("error: duplicate test name `table::twice::same`, declared at ", 0), 0u)
        << ordered.error;
}

TEST(Fixtures, TheTestIsNamedAfterTheFixtureAndCarriesItsMarkers) {
    const std::vector<runner::TestCase> tests = runner::registered_tests();
    const runner::TestDescriptor& counts = find(tests, "Counter::counts").descriptor;
    EXPECT_EQ(counts.start_line, kCountsLine);
    // "RUNNER_TEST_F(" is 14 characters; the span covers both the fixture and the test name.
    EXPECT_EQ(counts.start_col, 15u);
    EXPECT_EQ(counts.end_col, 15u + std::string_view("Counter, counts").size());
    EXPECT_EQ(find(tests, "Counter::fails_halfway").descriptor.panic_expectation.kind,
              runner::PanicExpectation::Kind::ExpectedWithText);
    const runner::TestDescriptor& spaced = find(tests, "Counter::spaced").descriptor;
    EXPECT_TRUE(spaced.ignore);
    EXPECT_EQ(spaced.ignore_message, std::optional<std::string>("not now"));
}

TEST(Fixtures, AFreshFixtureWrapsEachRunAndIsDestroyedHoweverTheBodyEnds) {
    g_events.clear();
    EXPECT_EQ(run("Counter::counts"), std::nullopt);
    EXPECT_EQ(run("Counter::counts"), std::nullopt);  // a fresh fixture: 42 again, not 44
    EXPECT_EQ(run("Counter::fails_halfway"), std::optional<std::string>("halfway"));
    // fails_halfway records no body event; its fixture is still destroyed, holding 41.
    EXPECT_EQ(g_events, (std::vector<std::string>{"made", "body 42", "destroyed 42", "made", "body 42",
                                                  "destroyed 42", "made", "destroyed 41"}));
}

TEST(Fixtures, AFixtureThatCannotBeMadeFailsTheTestWithoutRunningTheBody) {
    g_events.clear();
    Counter::g_refuse_next = true;
    EXPECT_EQ(run("Counter::counts"), std::optional<std::string>("cannot make a counter"));
    // The constructor threw, so the object was never complete: no destructor runs and no body
    // event is recorded.
    EXPECT_EQ(g_events, (std::vector<std::string>{"made"}));
}

}  // namespace
