// Every declaration form and check, compiled with the strictest warning set
// and warnings as errors (see runner/CMakeLists.txt), and run as a suite
// that must pass: the checks that hold pass, the failing ones sit in tests
// that expect to fail.
#include <cstdlib>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/fixture.hpp"
#include "runner/table.hpp"
#include "runner/test.hpp"

namespace {

// A scoped enum with no output operator, so equality checks must compare and report it without an
// implicit conversion to int.
enum class Colour : std::uint8_t { Red, Green };

struct Opaque {
    int value = 0;
    // The defaulted comparison is all Opaque offers: CHECK_EQ must accept a type it has no way to
    // print.
    bool operator==(const Opaque&) const = default;
};

int twice(int x) { return 2 * x; }

}  // namespace

TEST(checks::hold) {
    const std::vector<int> v{1, 2, 3};
    const std::string s = "text";
    CHECK(!v.empty());
    CHECK(v.size() == 3) << "size " << v.size();
    CHECK_EQ(v.size(), 3);
    CHECK_NE(twice(2), 5);
    // Built-in -1 < 0u converts -1 to unsigned and is false, so this check passing shows the macro
    // compares mixed signs by value, under warnings that would flag a signed and unsigned
    // comparison.
    CHECK_LT(-1, 0u);
    CHECK_LE(twice(2), 4);
    CHECK_GT(2.5, 2);
    CHECK_GE(s, "text");
    CHECK_EQ(s, "text") << "with a message";
    CHECK_EQ(Colour::Red, Colour::Red);
    CHECK_EQ(Opaque{1}, Opaque{1});
    CHECK_EQ(std::optional<int>(3), 3);
    CHECK_EQ(v, (std::vector<int>{1, 2, 3}));
    CHECK_THROWS_AS(v.at(7), std::out_of_range);
    CHECK_THROWS_AS(throw std::runtime_error("x"), std::exception) << "a base class matches";
}

TEST(checks::in_unbraced_if) {
    const int x = twice(1);
    // Each check macro must expand to a single statement; otherwise the unbraced else would either
    // fail to compile or attach to a different if.
    if (x == 2)
        CHECK_EQ(x, 2);
    else
        CHECK(false);
}

// The left operand twice(2) is 4, the value the expected failure text names.
TEST(checks::eq_fails, SHOULD_FAIL("left:  4")) { CHECK_EQ(twice(2), 5) << "two and two"; }
TEST(checks::ne_fails, SHOULD_FAIL) { CHECK_NE(twice(2), 4); }
TEST(checks::lt_fails, SHOULD_FAIL) { CHECK_LT(3, 2); }
TEST(checks::le_fails, SHOULD_FAIL) { CHECK_LE(3, 2); }
TEST(checks::gt_fails, SHOULD_FAIL) { CHECK_GT(2, 3); }
TEST(checks::ge_fails, SHOULD_FAIL) { CHECK_GE(2, 3); }
TEST(checks::true_fails, SHOULD_FAIL("CHECK(1 + 1 == 3) failed")) { CHECK(1 + 1 == 3); }
TEST(checks::throws_fails, SHOULD_FAIL("nothing was thrown")) { CHECK_THROWS_AS(twice(1), std::logic_error); }
// std::map has no output operator, so the failure report needs a fallback description for both
// operands.
TEST(checks::unprintable, SHOULD_FAIL("{object of type")) {
    const std::map<int, Opaque> a{{1, Opaque{1}}};
    const std::map<int, Opaque> b;
    CHECK_EQ(a, b);
}

// IGNORE keeps the failing body from running, so the suite still passes.
TEST(markers::ignored, IGNORE) { CHECK(false); }
TEST(markers::ignored_with_reason, IGNORE("never runs")) { CHECK(false); }
TEST(markers::both, IGNORE, SHOULD_FAIL) {}
TEST(markers::prefixed, RUNNER_SHOULD_FAIL("boom")) { runner::fail("boom"); }

RUNNER_TEST(prefixed::test) { RUNNER_CHECK_EQ(1, 1); }

TEST(threads::helper_joined) {
    int seen = 0;
    runner::Thread helper = runner::start_thread("helper", [&seen] { seen = twice(21); });
    helper.join();
    CHECK_EQ(seen, 42);
}

TEST(threads::helper_fails, SHOULD_FAIL("helper broke")) {
    // A failure raised on a helper thread must count against the test that started the thread.
    runner::start_thread("helper", [] { runner::fail("helper broke"); }).join();
}

BENCH(bench::trivial, bench) {
    std::uint64_t counter = 0;
    bench.measure([&counter] {
        ++counter;
        runner::black_box(counter);
    });
}

BENCH(bench::ignored, b, IGNORE("slow")) { b.measure([] {}); }

// The markers that take a value, with both spellings, under the strict
// warnings (an int status, a decimal and a whole number of seconds).
TEST(markers::own_limit, TIMEOUT(30), RUNNER_TIMEOUT(20.5)) {}
TEST(markers::exclusive, EXCLUSIVE("strict"), RUNNER_SERIAL, SERIAL, RUNNER_EXCLUSIVE("strict")) {}
TEST(markers::isolated, ISOLATED, RUNNER_ISOLATED) {}
// These bodies end the process, as their markers declare, each marker given in both spellings.
TEST(markers::exits, EXITS(0), RUNNER_EXITS(0)) { std::exit(0); }
TEST(markers::aborts, ABORTS, RUNNER_ABORTS) { std::abort(); }
TEST(markers::ends, ENDS_PROCESS, RUNNER_ENDS_PROCESS) { std::exit(1); }
namespace {
struct Pair {
    const char* name;
    int left;
    int right;
};
struct Base {
    int value = 21;
};
}  // namespace

// Each row reaches the body as `c`; both rows hold equal halves, so the check holds for each.
TEST_TABLE(table::named, (Pair{"one", 1, 1}, Pair{"two", 2, 2})) { CHECK_EQ(c.left, c.right); }
// CHECK_EQ(c, 0u) fails for both rows, so only IGNORE keeps this table from failing.
TEST_TABLE(table::numbered, (1u, 2u), IGNORE("never runs")) { CHECK_EQ(c, 0u); }
RUNNER_TEST_TABLE(table::prefixed, (1.5, 2.5)) { CHECK(c > 1.0); }
// The body reads Base's member directly; value starts at 21, so twice gives 42.
TEST_F(Base, doubles) { CHECK_EQ(twice(value), 42); }
RUNNER_TEST_F(Base, prefixed, SHOULD_FAIL("boom")) { runner::fail("boom"); }
TEST(skips::at_run_time) { SKIP("not here"); }
// The skip reason may be a std::string built at run time, not only a literal.
RUNNER_TEST(skips::prefixed) { RUNNER_SKIP(std::string("built ") + "reason"); }
