// A suite that shows what each kind of check reports when it fails, for
// checks_e2e_test.cpp: tolerances, non-fatal checks (on the test's thread and
// a helper's), the values of a single comparison, context and marked calls,
// and the diffs of sequences and of texts with several lines. With
// CHECKS_FIXTURE_ISOLATE set it runs every test in a child process.
#include <cstdlib>
#include <string>
#include <vector>
#include "runner/entry.hpp"
#include "runner/test.hpp"

namespace {

int parse(const std::string& text) { return std::atoi(text.c_str()); }

// A helper as a suite writes one: its checks run inside the caller's context.
void check_row(const std::vector<int>& row, std::size_t columns) {
    CONTEXT("row starting with " << row.front());
    EXPECT_EQ(row.size(), columns);
}

std::vector<int> counting(int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(i);
    return values;
}

}  // namespace

TEST(near::absolute) { CHECK_NEAR(0.1 + 0.2, 0.3, 1e-18); }

TEST(near::relative) { CHECK_NEAR_REL(100.0, 103.0, 0.01) << "gain"; }

TEST(expect::records_and_goes_on) {
    EXPECT_EQ(parse("12"), 13);
    EXPECT(parse("x") > 0) << "not a number";
    EXPECT_NE(parse("7"), 8);  // holds
    CHECK_EQ(parse("1"), 2);
    EXPECT(false) << "never reached";
}

TEST(expect::in_a_helper_thread) {
    runner::Thread helper = runner::start_thread("helper", [] { EXPECT_EQ(parse("4"), 5) << "in the helper"; });
    helper.join();
    EXPECT_LE(parse("9"), 8);
}

TEST(decompose::comparison) {
    const std::string name = "ann";
    CHECK(name == "bob");
}

TEST(decompose::other_expression) {
    const std::vector<int> v{1};
    CHECK(v.size() == 1 && v[0] == 2);
}

TEST(context::helper_chain) {
    const std::string path = "rows.csv";
    CONTEXT("loading " << path);
    TRACE_CALL(check_row({7, 8}, 3));
    TRACE_CALL(check_row({9}, 1));
}

TEST(diff::sequence) {
    std::vector<int> got = counting(40);
    got[37] = 99;
    CHECK_EQ(got, counting(40));
}

TEST(diff::lines) {
    const std::string got = "name: ann\nage: 41\ncity: Oslo\n";
    CHECK_EQ(got, "name: ann\nage: 42\ncity: Oslo\n");
}

TEST(passing::every_kind) {
    CHECK_NEAR(0.1 + 0.2, 0.3, 1e-12);
    CHECK_NEAR_REL(1000.0, 1000.5, 1e-3);
    EXPECT(parse("3") == 3);
    EXPECT_EQ(counting(3), (std::vector<int>{0, 1, 2}));
    CONTEXT("unused");
    CHECK(TRACE_CALL(parse("5")) < 6);
}

int main() {
    runner::Settings settings;
    settings.isolate = std::getenv("CHECKS_FIXTURE_ISOLATE") != nullptr;
    return runner::run_registered_suite(settings);
}
