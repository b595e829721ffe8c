// The checks: the failure text of each, the position it reports, single
// evaluation of operands, value texts (placeholders and a throwing
// operator<< included), messages, and project-relative paths.
#define RUNNER_NO_SHORT_MACROS
#include "runner/check.hpp"

#include <gtest/gtest.h>

#include <any>
#include <climits>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <list>
#include <thread>

#include "authoring/check.hpp"
#include "run/capture.hpp"
#include "run/thread_start.hpp"
#include "runner/thread.hpp"

namespace check_test {

// Comparable but without operator<<, so its value text is the "{object of type ...}" placeholder
// while checks on it still compare.
struct Opaque {
    int value = 0;
    bool operator==(const Opaque&) const = default;
};

// Never equal to itself, so any check on two of them fails and prints them, and printing throws a
// std::runtime_error.
struct Throwing {
    bool operator==(const Throwing&) const { return false; }
};
std::ostream& operator<<(std::ostream&, const Throwing&) { throw std::runtime_error("cannot print"); }

// Like Throwing, but its operator<< throws an int, which has no what() text: the placeholder names
// only the thrown type.
struct ThrowsInt {
    bool operator==(const ThrowsInt&) const { return false; }
};
std::ostream& operator<<(std::ostream&, const ThrowsInt&) { throw 7; }

// An exception whose what() is null: reports show only its type name, with no text after it.
struct NullWhat : std::exception {
    const char* what() const noexcept override { return nullptr; }
};
struct PrintsNullWhat {
    bool operator==(const PrintsNullWhat&) const { return false; }
};
std::ostream& operator<<(std::ostream&, const PrintsNullWhat&) { throw NullWhat{}; }

// Printable through its own operator<< as Named(name); used in messages, as a value and inside
// containers.
struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Named& n) { return out << "Named(" << n.name << ")"; }

// The expansion has a comma outside parentheses, though the call CHECK_TEST_PAIR(1, 2) inside a
// macro argument does not; the checks must still see it as one operand.
#define CHECK_TEST_PAIR(a, b) std::pair<int, int>{a, b}

// A scoped enum over unsigned char: its value text is the underlying number, Green giving 2, not a
// character.
enum class Colour : unsigned char { Red = 1, Green = 2 };

// What one check left behind: the failure payload's text (none when the
// check held) and the report written into the capture buffer. The body runs
// outside any test: a non-fatal check raises there (nothing to record it for).
struct Ran {
    // Holds the payload text only when a FailureSignal was caught; "<not text>" stands for a
    // payload that has no text.
    std::optional<std::string> message;
    // Everything written into the temporary capture buffer while the body ran.
    std::string report;
};

Ran run_check(const std::function<void()>& body) {
    // A fresh buffer replaces the current capture for the body's run, and the previous one is put
    // back afterwards, so reports from these checks stay out of the enclosing test's output. Only
    // FailureSignal is caught here.
    auto buffer = std::make_shared<runner::CaptureBuffer>();
    runner::SharedCapture previous = runner::set_capture(buffer);
    Ran ran;
    try {
        body();
    } catch (const runner::FailureSignal& signal) {
        // payload_text gives no text for a non-text payload; the placeholder keeps message set, so
        // the caller still sees that a failure happened.
        ran.message = std::string(runner::payload_text(signal.payload()).value_or("<not text>"));
    }
    runner::set_capture(std::move(previous));
    ran.report = buffer->contents();
    return ran;
}

// Every case must fail. Its payload is the check as written and "failed", then ": " and the
// streamed message when one was given, then the detail lines. The report holds this file's
// position and the same text on lines of its own.
TEST(Checks, FailureTextOfEveryCheck) {
    const std::vector<int> v{1, 2};
    struct Case {
        const char* label;
        std::function<void()> check;
        std::string message;
    };
    const Case cases[] = {
        {"CHECK", [&] { RUNNER_CHECK(v.empty()); }, "RUNNER_CHECK(v.empty()) failed"},
        {"CHECK with a comma", [] { RUNNER_CHECK(std::is_same_v<int, long>); },
         "RUNNER_CHECK(std::is_same_v<int, long>) failed"},
        {"EQ", [&] { RUNNER_CHECK_EQ(v.size(), 3); }, "RUNNER_CHECK_EQ(v.size(), 3) failed\n  left:  2\n  right: 3"},
        {"NE", [] { RUNNER_CHECK_NE(2 + 2, 4); }, "RUNNER_CHECK_NE(2 + 2, 4) failed\n  left:  4\n  right: 4"},
        {"LT", [] { RUNNER_CHECK_LT(3, 2); }, "RUNNER_CHECK_LT(3, 2) failed\n  left:  3\n  right: 2"},
        {"LE", [] { RUNNER_CHECK_LE(3, 2); }, "RUNNER_CHECK_LE(3, 2) failed\n  left:  3\n  right: 2"},
        {"GT", [] { RUNNER_CHECK_GT(2, 3); }, "RUNNER_CHECK_GT(2, 3) failed\n  left:  2\n  right: 3"},
        {"GE", [] { RUNNER_CHECK_GE(2, 3); }, "RUNNER_CHECK_GE(2, 3) failed\n  left:  2\n  right: 3"},
        {"EQ strings", [] { RUNNER_CHECK_EQ(std::string("a\"b\n"), "ab"); },
         "RUNNER_CHECK_EQ(std::string(\"a\\\"b\\n\"), \"ab\") failed\n  left:  \"a\\\"b\\n\"\n  right: \"ab\""},
        {"EQ with message", [] { RUNNER_CHECK_EQ(1, 2) << "row " << 3 << ", " << std::hex << 255; },
         "RUNNER_CHECK_EQ(1, 2) failed: row 3, ff\n  left:  1\n  right: 2"},
        {"CHECK with message", [] { RUNNER_CHECK(false) << "why"; }, "RUNNER_CHECK(false) failed: why"},
        {"message pieces of every kind",
         [] {
             // A null const char* is streamed as nullptr and an unsigned char as its character,
             // and std::endl leaves a newline at the end of the message.
             const char* none = nullptr;
             const std::string text = "s";
             RUNNER_CHECK(false) << text << ' ' << true << ' ' << static_cast<unsigned char>('u') << ' ' << -3L << ' '
                                 << 7u << ' ' << 0.25 << ' ' << 1.5f << ' ' << none << ' '
                                 << Named{"n"} << std::endl;
         },
         "RUNNER_CHECK(false) failed: s 1 u -3 7 0.25 1.5 nullptr Named(n)\n"},
        {"THROWS_AS nothing", [&] { RUNNER_CHECK_THROWS_AS(v.at(0), std::out_of_range); },
         "RUNNER_CHECK_THROWS_AS(v.at(0), std::out_of_range) failed\n  nothing was thrown"},
        {"THROWS_AS other type", [] { RUNNER_CHECK_THROWS_AS(throw std::invalid_argument("bad"), std::out_of_range); },
         "RUNNER_CHECK_THROWS_AS(throw std::invalid_argument(\"bad\"), std::out_of_range) failed\n"
         "  threw std::invalid_argument: bad"},
        {"THROWS_AS without what() text", [] { RUNNER_CHECK_THROWS_AS(throw NullWhat{}, std::out_of_range); },
         "RUNNER_CHECK_THROWS_AS(throw NullWhat{}, std::out_of_range) failed\n  threw check_test::NullWhat"},
        {"EQ printing without what() text", [] { RUNNER_CHECK_EQ(PrintsNullWhat{}, PrintsNullWhat{}); },
         "RUNNER_CHECK_EQ(PrintsNullWhat{}, PrintsNullWhat{}) failed\n"
         "  left:  {check_test::PrintsNullWhat: operator<< threw check_test::NullWhat}\n"
         "  right: {check_test::PrintsNullWhat: operator<< threw check_test::NullWhat}"},
        {"THROWS_AS non-std", [] { RUNNER_CHECK_THROWS_AS(throw 42, std::exception) << "note"; },
         "RUNNER_CHECK_THROWS_AS(throw 42, std::exception) failed: note\n  threw int"},
    };
    for (const Case& c : cases) {
        Ran ran = run_check(c.check);
        ASSERT_TRUE(ran.message) << c.label;
        EXPECT_EQ(*ran.message, c.message) << c.label;
        // The position in the report is relative to the project root.
        EXPECT_NE(ran.report.find("panicked at runner/authoring/check_test.cpp:"), std::string::npos)
            << c.label << "\n" << ran.report;
        // The message sits between the ":\n" that ends the position line and a line break, so a
        // multi-line message appears whole.
        EXPECT_NE(ran.report.find(":\n" + c.message + "\n"), std::string::npos) << c.label << "\n" << ran.report;
    }
}

// When every check holds, nothing is raised and nothing is written to the capture.
TEST(Checks, HoldingChecksRaiseNothing) {
    const std::vector<int> v{1, 2, 3};
    const char left[] = "same";
    const std::string right_text = "same";
    const char* right = right_text.c_str();
    Ran ran = run_check([&] {
        RUNNER_CHECK(!v.empty());
        RUNNER_CHECK_EQ(v.size(), 3);
        RUNNER_CHECK_LT(-1, 0u);  // by value, not by converted bits
        RUNNER_CHECK_GT(0u, -1);
        // -1 and UINT_MAX differ by value, though converting -1 to unsigned gives the same bits.
        RUNNER_CHECK_NE(-1, UINT_MAX);
        RUNNER_CHECK_EQ(left, right);  // C strings by content
        // A double and an int compare by value: 2.0 <= 2 holds.
        RUNNER_CHECK_LE(2.0, 2);
        RUNNER_CHECK_GE(std::string("b"), "a");
        RUNNER_CHECK_EQ(Opaque{1}, Opaque{1});
        RUNNER_CHECK_THROWS_AS(v.at(9), std::out_of_range);
        RUNNER_CHECK_THROWS_AS(v.at(9), std::exception);  // a base class matches
        // Operands whose expansion holds commas outside parentheses.
        RUNNER_CHECK_EQ(CHECK_TEST_PAIR(1, 2), (std::pair<int, int>{1, 2}));
        RUNNER_CHECK(CHECK_TEST_PAIR(1, 2).first == 1);
        // The inner check holds and the lambda then throws 1, so THROWS_AS sees an int.
        RUNNER_CHECK_THROWS_AS([] { RUNNER_CHECK_EQ(CHECK_TEST_PAIR(1, 2).second, 2); throw 1; }(), int);
    });
    EXPECT_FALSE(ran.message) << *ran.message;
    EXPECT_EQ(ran.report, "");
}

// Fixed-size character fields without a terminator, each followed by
// different bytes: reading past a field's end would see the difference.
struct Record {
    char magic[4];
    char after[4];
};

// A character array compares over its own extent, so only magic's four bytes are compared and the
// differing after bytes are never read; first and second therefore compare equal.
TEST(Checks, CharacterArraysCompareWithinTheirExtent) {
    const Record first{{'R', 'I', 'F', 'F'}, {'a', 0, 0, 0}};
    const Record second{{'R', 'I', 'F', 'F'}, {'b', 0, 0, 0}};
    const Record other{{'R', 'I', 'F', 'X'}, {'a', 0, 0, 0}};
    const char padded[8] = "abc";  // holds its text up to the first terminator
    Ran holding = run_check([&] {
        RUNNER_CHECK_EQ(first.magic, second.magic);
        // A character array and a std::string compare by content.
        RUNNER_CHECK_EQ(first.magic, std::string("RIFF"));
        RUNNER_CHECK_EQ(padded, "abc");
        RUNNER_CHECK_NE(first.magic, other.magic);
        // Compared byte by byte, "RIFF" is less than "RIFX" because 'F' comes before 'X'.
        RUNNER_CHECK_LT(first.magic, other.magic);
    });
    EXPECT_FALSE(holding.message) << *holding.message;

    Ran failing = run_check([&] { RUNNER_CHECK_EQ(first.magic, other.magic); });
    ASSERT_TRUE(failing.message);
    EXPECT_EQ(*failing.message,
              "RUNNER_CHECK_EQ(first.magic, other.magic) failed\n  left:  \"RIFF\"\n  right: \"RIFX\"");
    // The value text also stops at the array's end: four characters, quoted.
    EXPECT_EQ(runner::detail::value_text(first.magic), "\"RIFF\"");
}

// A null C string never equals a string, so every comparison but != fails, and the null side
// prints as nullptr, even against an empty string_view; two nulls compare equal.
TEST(Checks, ANullCStringIsAValueThatFailsTheComparison) {
    const char* unset = nullptr;
    const std::string text = "x";
    struct Case {
        const char* label;
        std::function<void()> check;
        std::string message;  // empty: the check holds
    };
    const Case cases[] = {
        {"EQ string", [&] { RUNNER_CHECK_EQ(unset, std::string("x")); },
         "RUNNER_CHECK_EQ(unset, std::string(\"x\")) failed\n  left:  nullptr\n  right: \"x\""},
        {"EQ string on the right", [&] { RUNNER_CHECK_EQ(text, unset); },
         "RUNNER_CHECK_EQ(text, unset) failed\n  left:  \"x\"\n  right: nullptr"},
        {"EQ string_view", [&] { RUNNER_CHECK_EQ(unset, std::string_view("")); },
         "RUNNER_CHECK_EQ(unset, std::string_view(\"\")) failed\n  left:  nullptr\n  right: \"\""},
        {"EQ literal", [&] { RUNNER_CHECK_EQ(unset, "x"); },
         "RUNNER_CHECK_EQ(unset, \"x\") failed\n  left:  nullptr\n  right: \"x\""},
        {"LT string", [&] { RUNNER_CHECK_LT(unset, text); },
         "RUNNER_CHECK_LT(unset, text) failed\n  left:  nullptr\n  right: \"x\""},
        {"GE string", [&] { RUNNER_CHECK_GE(text, unset); },
         "RUNNER_CHECK_GE(text, unset) failed\n  left:  \"x\"\n  right: nullptr"},
        {"NE string", [&] { RUNNER_CHECK_NE(unset, text); }, ""},
        {"EQ two nulls", [&] { RUNNER_CHECK_EQ(unset, static_cast<char*>(nullptr)); }, ""},
    };
    for (const Case& c : cases) {
        Ran ran = run_check(c.check);
        if (c.message.empty()) {
            EXPECT_FALSE(ran.message) << c.label << ": " << *ran.message;
        } else {
            ASSERT_TRUE(ran.message) << c.label;
            EXPECT_EQ(*ran.message, c.message) << c.label;
        }
    }
}

TEST(Checks, ReportTheCallersPositionRelativeToTheProjectRoot) {
    unsigned line = 0;
    Ran ran = run_check([&line] {
        // Set to the next line, where the check stands, so the expected position names the check's
        // own line.
        line = __LINE__ + 1;
        RUNNER_CHECK_EQ(1, 2);
    });
    // rfind at position 0 tests that the report begins with this text.
    EXPECT_EQ(ran.report.rfind("\nthread '", 0), 0u) << ran.report;
    // Column 9 is where RUNNER_CHECK_EQ starts, after eight spaces of indentation.
    EXPECT_NE(ran.report.find(") panicked at runner/authoring/check_test.cpp:" + std::to_string(line) + ":9:\n"),
              std::string::npos)
        << ran.report;
}

// Raising a failure directly records the position of the raising call, not
// one inside the runner.
TEST(Checks, RaisingAFailureReportsTheCallersPosition) {
    struct Case {
        const char* label;
        std::function<void(unsigned&)> raise;
    };
    const Case cases[] = {
        {"fail",
         [](unsigned& line) {
             line = __LINE__ + 1;
             runner::fail("owned");
         }},
        {"fail_static",
         [](unsigned& line) {
             line = __LINE__ + 1;
             runner::fail_static("static");
         }},
        {"fail_with_value",
         [](unsigned& line) {
             line = __LINE__ + 1;
             runner::fail_with_value(runner::OtherPayload{std::any(1), "int"});
         }},
    };
    for (const Case& c : cases) {
        unsigned line = 0;
        Ran ran = run_check([&] { c.raise(line); });
        ASSERT_TRUE(ran.message) << c.label;
        // The column is not fixed; only a positive number between this prefix and the ":\n" that
        // ends the line is required.
        const std::string at = ") panicked at runner/authoring/check_test.cpp:" + std::to_string(line) + ":";
        const std::size_t found = ran.report.find(at);
        ASSERT_NE(found, std::string::npos) << c.label << "\n" << ran.report;
        // A column, then the end of the line.
        const std::size_t digits = found + at.size();
        const std::size_t end = ran.report.find(":\n", digits);
        ASSERT_NE(end, std::string::npos) << c.label << "\n" << ran.report;
        ASSERT_GT(end, digits) << c.label << "\n" << ran.report;
        EXPECT_GT(std::stoul(ran.report.substr(digits, end - digits)), 0u) << c.label << "\n" << ran.report;
    }
}

// The position the library receives is the runner's own plain type, filled
// in the caller's translation unit.
runner::SourcePosition position_of_call(runner::SourcePosition where = runner::detail::current_position()) {
    // The test below checks that the default argument, evaluated at each call, gives the caller's
    // file, line and a positive column.
    return where;
}

TEST(Checks, DefaultPositionIsTheCallersLine) {
    const unsigned line = __LINE__ + 1;
    const runner::SourcePosition where = position_of_call();
    EXPECT_EQ(where.line, line);
    EXPECT_GT(where.column, 0u);
    EXPECT_EQ(std::string_view(where.file), "runner/authoring/check_test.cpp");
    static_assert(std::is_standard_layout_v<runner::SourcePosition>);
    static_assert(std::is_trivially_copyable_v<runner::SourcePosition>);
}

TEST(Checks, OperandsAndMessagesAreEvaluatedOnceOrNotAtAll) {
    int left = 0;
    int right = 0;
    int message = 0;
    auto count = [](int& n) { return ++n; };
    Ran holding = run_check([&] {
        RUNNER_CHECK_EQ(count(left), count(right)) << count(message);
        RUNNER_CHECK_NE(count(left), 0) << count(message);
        RUNNER_CHECK_LT(count(left), 100) << count(message);
        RUNNER_CHECK_LE(count(left), 100) << count(message);
        RUNNER_CHECK_GT(count(left), 0) << count(message);
        RUNNER_CHECK_GE(count(left), 0) << count(message);
        RUNNER_CHECK(count(left) > 0) << count(message);
        RUNNER_CHECK_THROWS_AS((count(left), throw 1), int) << count(message);
    });
    EXPECT_FALSE(holding.message);
    // Each of the eight holding checks evaluated count(left) once; the only count(right) came from
    // the first check.
    EXPECT_EQ(left, 8);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(message, 0);  // a message is built only for a failure

    Ran failing = run_check([&] { RUNNER_CHECK_EQ(count(left), count(right) + 100) << count(message); });
    // The failing check again evaluates each operand once, so left becomes 9 and right 2. The
    // right side shows 2 + 100 = 102, and the message, built once, is 1.
    EXPECT_EQ(left, 9);
    EXPECT_EQ(right, 2);
    EXPECT_EQ(message, 1);
    EXPECT_EQ(*failing.message, "RUNNER_CHECK_EQ(count(left), count(right) + 100) failed: 1\n  left:  9\n  right: 102");
}

TEST(Checks, AFailureInsideThrowsAsIsTheFailureReported) {
    Ran ran = run_check([] {
        // The inner check's failure signal is not a std::logic_error, so it passes through
        // THROWS_AS unchanged and is the failure raised.
        RUNNER_CHECK_THROWS_AS([] { RUNNER_CHECK_EQ(1, 2); }(), std::logic_error);
    });
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message, "RUNNER_CHECK_EQ(1, 2) failed\n  left:  1\n  right: 2");
    // The inner check's report only.
    EXPECT_EQ(ran.report.find("CHECK_THROWS_AS"), std::string::npos) << ran.report;

    // And a failure signal can be what is expected.
    Ran expected = run_check([] { RUNNER_CHECK_THROWS_AS(runner::fail("inner"), runner::FailureSignal); });
    EXPECT_FALSE(expected.message);
}

TEST(Checks, AnOperandWhoseOutputOperatorThrowsGetsAPlaceholder) {
    // Both operands throw while printing; each gets the placeholder with the exception's type and
    // what() text.
    Ran ran = run_check([] { RUNNER_CHECK_EQ(Throwing{}, Throwing{}); });
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message,
              "RUNNER_CHECK_EQ(Throwing{}, Throwing{}) failed\n"
              "  left:  {check_test::Throwing: operator<< threw std::runtime_error: cannot print}\n"
              "  right: {check_test::Throwing: operator<< threw std::runtime_error: cannot print}");

    Ran non_std = run_check([] { RUNNER_CHECK_EQ(ThrowsInt{}, ThrowsInt{}); });
    ASSERT_TRUE(non_std.message);
    EXPECT_NE(non_std.message->find("  left:  {check_test::ThrowsInt: operator<< threw int}\n"), std::string::npos)
        << *non_std.message;
}

TEST(ValueText, ShowsEachKindOfValue) {
    using runner::detail::value_text;
    const char* null_text = nullptr;
    // Forty elements exceed the 32 shown, so the text lists 32 and then "...".
    const std::vector<int> many(40, 7);
    std::string many_text = "[";
    for (int i = 0; i < 32; ++i) many_text += "7, ";
    many_text += "...]";
    const std::map<int, Named> map{{1, Named{"a"}}};
    const std::vector<std::pair<std::string, Opaque>> pairs{{"k", Opaque{}}};

    EXPECT_EQ(value_text(42), "42");
    EXPECT_EQ(value_text(-7L), "-7");
    EXPECT_EQ(value_text(0), "0");
    // The most negative value prints in full, although its magnitude does not fit in long long.
    EXPECT_EQ(value_text(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(value_text(std::numeric_limits<long long>::max()), "9223372036854775807");
    EXPECT_EQ(value_text(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
    EXPECT_EQ(value_text(true), "true");
    // nullptr itself and a null const char* both show as nullptr.
    EXPECT_EQ(value_text(nullptr), "nullptr");
    EXPECT_EQ(value_text(null_text), "nullptr");
    EXPECT_EQ(value_text("tab\there"), "\"tab\\there\"");
    EXPECT_EQ(value_text(std::string_view("q\"")), "\"q\\\"\"");
    // Non-ASCII bytes in a string are shown as they are, not escaped.
    EXPECT_EQ(value_text(std::u8string(u8"\u00e9")), "\"\u00e9\"");
    // A char is quoted and escaped like a character literal.
    EXPECT_EQ(value_text('x'), "'x'");
    EXPECT_EQ(value_text('\n'), "'\\n'");
    EXPECT_EQ(value_text('\''), "'\\''");
    // A plain char above 0x7F shows as a hex escape, while unsigned char and signed char show as
    // numbers.
    EXPECT_EQ(value_text(static_cast<char>(0xC3)), "'\\xc3'");
    EXPECT_EQ(value_text(static_cast<unsigned char>(200)), "200");
    EXPECT_EQ(value_text(static_cast<signed char>(-1)), "-1");
    // Enough digits are shown to tell the sum apart from 0.3.
    EXPECT_EQ(value_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(value_text(0.5f), "0.5");
    EXPECT_EQ(value_text(Colour::Green), "2");
    // An empty optional shows as nullopt, as std::nullopt itself does; a set one shows as
    // optional(value).
    EXPECT_EQ(value_text(std::optional<int>()), "nullopt");
    EXPECT_EQ(value_text(std::optional<int>(3)), "optional(3)");
    EXPECT_EQ(value_text(std::nullopt), "nullopt");
    // Strings inside a container keep their quotes.
    EXPECT_EQ(value_text(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
    EXPECT_EQ(value_text(std::vector<int>{}), "[]");
    EXPECT_EQ(value_text(many), many_text);
    // A map shows as a list of (key, value) pairs, using Named's operator<< for the values.
    EXPECT_EQ(value_text(map), "[(1, Named(a))]");
    EXPECT_EQ(value_text(Named{"b"}), "Named(b)");
    EXPECT_EQ(value_text(Opaque{}), "{object of type check_test::Opaque}");
    // A value with no operator<< gets its placeholder inside a pair inside a vector too.
    EXPECT_EQ(value_text(pairs), "[(\"k\", {object of type check_test::Opaque})]");
}

TEST(ProjectRelativePath, StripsTheRootWhereverThePathComesFrom) {
    struct Case {
        const char* file;
        const char* root;
        const char* shown;
    };
    // To trace one case: "../../src/app/tests/a_test.cpp" loses both "../" steps, leaving
    // "src/app/tests/a_test.cpp". That starts with the root less its leading "/", so
    // "tests/a_test.cpp" remains. "/src/application/a.cpp" shares the root's text but not a whole
    // path component, so it is left alone.
    const Case cases[] = {
        {"/src/app/tests/a_test.cpp", "/src/app/", "tests/a_test.cpp"},
        {"/src/app/tests/a_test.cpp", "/src/app", "tests/a_test.cpp"},
        {"/src/application/a.cpp", "/src/app", "/src/application/a.cpp"},  // not below it
        {"/elsewhere/a.cpp", "/src/app/", "/elsewhere/a.cpp"},
        {"/src/app/a.cpp", "", "/src/app/a.cpp"},  // no root configured
        {"C:\\work\\app\\tests\\a.cpp", "C:/work/app/", "tests\\a.cpp"},
        {"c:\\work\\app\\a.cpp", "C:/work/app/", "a.cpp"},  // drive paths ignore case
        {"/src/App/a.cpp", "/src/app/", "/src/App/a.cpp"},  // other paths do not
        // Relative to a build directory inside the project.
        {"../../tests/a_test.cpp", "/src/app/", "tests/a_test.cpp"},
        {"./a.cpp", "/src/app/", "a.cpp"},
        // Relative to a build directory elsewhere: up to the top, then down.
        {"../../src/app/tests/a_test.cpp", "/src/app/", "tests/a_test.cpp"},
        {"tests/a_test.cpp", "/src/app/", "tests/a_test.cpp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::project_relative_path(c.file, c.root), c.shown) << c.file << " under " << c.root;
    }
}

// What a test body left behind when run as a test: the failure (with every
// recorded non-fatal failure) and the reports in its capture buffer.
Ran run_as_test(const std::function<void()>& body) {
    auto buffer = std::make_shared<runner::CaptureBuffer>();
    runner::SharedCapture previous = runner::set_capture(buffer);
    Ran ran;
    // Unlike run_check, the body runs as a test through catch_test_failure, so non-fatal failures
    // are recorded and come back together as one payload instead of being raised one at a time.
    std::optional<runner::FailurePayload> payload = runner::catch_test_failure(body);
    runner::set_capture(std::move(previous));
    if (payload) ran.message = std::string(runner::payload_text(*payload).value_or("<not text>"));
    ran.report = buffer->contents();
    return ran;
}

// The failure texts of the reports in a capture buffer, in order.
std::vector<std::string> reported_messages(const std::string& report) {
    // Each report starts with "\nthread '". Its text runs from the ":\n" after " panicked" to the
    // next report, less any "note: run with" hint and one trailing newline.
    std::vector<std::string> messages;
    const std::string head = "\nthread '";
    std::size_t at = report.find(head);
    while (at != std::string::npos) {
        // Two past the ":\n" that ends the position line is the first character of the failure
        // text.
        const std::size_t body = report.find(":\n", report.find(" panicked", at)) + 2;
        const std::size_t next = report.find(head, body);
        std::string text = report.substr(body, next == std::string::npos ? std::string::npos : next - body);
        const std::size_t note = text.find("note: run with");
        if (note != std::string::npos) text.erase(note);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        messages.push_back(text);
        at = next;
    }
    return messages;
}

TEST(Near, AbsoluteAndRelativeTolerances) {
    struct Case {
        const char* label;
        std::function<void()> check;
        std::string message;  // empty: the check holds
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers and floats mix as operands. The NaN case fails even with tolerance 1, and its
    // report shows nan as the difference.
    const Case cases[] = {
        {"within", [] { RUNNER_CHECK_NEAR(0.1 + 0.2, 0.3, 1e-9); }, ""},
        {"at the edge", [] { RUNNER_CHECK_NEAR(1.5, 1.0, 0.5); }, ""},
        {"integers and floats", [] { RUNNER_CHECK_NEAR(3, 3.25f, 0.5); }, ""},
        {"outside",
         [] { RUNNER_CHECK_NEAR(1.0, 1.25, 0.125); },
         "RUNNER_CHECK_NEAR(1.0, 1.25, 0.125) failed\n  left:       1\n  right:      1.25\n"
         "  difference: 0.25\n  tolerance:  0.125"},
        {"NaN is near nothing", [nan] { RUNNER_CHECK_NEAR(nan, nan, 1.0); },
         "RUNNER_CHECK_NEAR(nan, nan, 1.0) failed\n  left:       nan\n  right:      nan\n"
         "  difference: nan\n  tolerance:  1"},
        {"relative within", [] { RUNNER_CHECK_NEAR_REL(1000.0, 1001.0, 1e-3); }, ""},
        {"relative outside",
         [] { RUNNER_CHECK_NEAR_REL(100.0, 102.0, 0.01) << "gain"; },
         "RUNNER_CHECK_NEAR_REL(100.0, 102.0, 0.01) failed: gain\n  left:       100\n  right:      102\n"
         "  difference: 2\n  tolerance:  1.02 (0.01 of 102)"},
        {"relative at zero", [] { RUNNER_CHECK_NEAR_REL(0.0, 1e-300, 0.5); },
         "RUNNER_CHECK_NEAR_REL(0.0, 1e-300, 0.5) failed\n  left:       0\n  right:      1e-300\n"
         "  difference: 1e-300\n  tolerance:  5e-301 (0.5 of 1e-300)"},
    };
    for (const Case& c : cases) {
        Ran ran = run_check(c.check);
        if (c.message.empty()) {
            EXPECT_FALSE(ran.message) << c.label << ": " << *ran.message;
        } else {
            ASSERT_TRUE(ran.message) << c.label;
            EXPECT_EQ(*ran.message, c.message) << c.label;
        }
    }
}

// A single top-level comparison inside RUNNER_CHECK is split so both sides are shown. With &&, a
// ternary, a bitwise & or a lone value, only the check as written is shown, and && still
// short-circuits, so *none is never read.
TEST(Decomposition, ASingleComparisonShowsBothValues) {
    const std::vector<int> v{1, 2};
    const std::string name = "ann";
    const int* none = nullptr;
    struct Case {
        const char* label;
        std::function<void()> check;
        std::string message;  // empty: the check holds
    };
    const Case cases[] = {
        {"==", [&] { RUNNER_CHECK(v.size() == 3); }, "RUNNER_CHECK(v.size() == 3) failed\n  left:  2\n  right: 3"},
        {"!=", [] { RUNNER_CHECK(2 + 2 != 4); }, "RUNNER_CHECK(2 + 2 != 4) failed\n  left:  4\n  right: 4"},
        {"<", [] { RUNNER_CHECK(3 < 2); }, "RUNNER_CHECK(3 < 2) failed\n  left:  3\n  right: 2"},
        {"<=", [] { RUNNER_CHECK(3 <= 2); }, "RUNNER_CHECK(3 <= 2) failed\n  left:  3\n  right: 2"},
        {">", [] { RUNNER_CHECK(2 > 3) << "why"; }, "RUNNER_CHECK(2 > 3) failed: why\n  left:  2\n  right: 3"},
        {">=", [] { RUNNER_CHECK(2 >= 3); }, "RUNNER_CHECK(2 >= 3) failed\n  left:  2\n  right: 3"},
        {"strings", [&] { RUNNER_CHECK(name == "bob"); },
         "RUNNER_CHECK(name == \"bob\") failed\n  left:  \"ann\"\n  right: \"bob\""},
        {"arithmetic on the left", [] { RUNNER_CHECK(1 + 2 * 3 == 6); },
         "RUNNER_CHECK(1 + 2 * 3 == 6) failed\n  left:  7\n  right: 6"},
        {"other expressions as written", [&] { RUNNER_CHECK(v.size() == 2 && v[0] == 2); },
         "RUNNER_CHECK(v.size() == 2 && v[0] == 2) failed"},
        {"a lone value", [&] { RUNNER_CHECK(v.empty()); }, "RUNNER_CHECK(v.empty()) failed"},
        {"a negation", [&] { RUNNER_CHECK(!name.empty() == false); },
         "RUNNER_CHECK(!name.empty() == false) failed\n  left:  true\n  right: false"},
        {"bits", [] { RUNNER_CHECK(6 & 1); }, "RUNNER_CHECK(6 & 1) failed"},
        {"bits hold", [] { RUNNER_CHECK(6 & 2); }, ""},
        {"by value whatever the signedness", [] { RUNNER_CHECK(-1 < 0u); }, ""},
        {"C strings by content", [&] { RUNNER_CHECK(name.c_str() == std::string("ann")); }, ""},
        {"short circuit", [&] { RUNNER_CHECK(none != nullptr && *none == 1); },
         "RUNNER_CHECK(none != nullptr && *none == 1) failed"},
        {"a ternary", [&] { RUNNER_CHECK(v.empty() ? true : v[0] == 3); },
         "RUNNER_CHECK(v.empty() ? true : v[0] == 3) failed"},
    };
    for (const Case& c : cases) {
        Ran ran = run_check(c.check);
        if (c.message.empty()) {
            EXPECT_FALSE(ran.message) << c.label << ": " << *ran.message;
        } else {
            ASSERT_TRUE(ran.message) << c.label;
            EXPECT_EQ(*ran.message, c.message) << c.label;
        }
    }
}

TEST(Decomposition, OperandsAreEvaluatedOnce) {
    int left = 0;
    int right = 0;
    auto count = [](int& n) { return ++n; };
    // Decomposition must not evaluate a side twice: each counter ends at 1, and the right side
    // shows 1 + 5 = 6.
    Ran ran = run_check([&] { RUNNER_CHECK(count(left) == count(right) + 5); });
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message, "RUNNER_CHECK(count(left) == count(right) + 5) failed\n  left:  1\n  right: 6");
}

TEST(NonFatal, FailuresAreRecordedInOrderAndTheTestGoesOn) {
    bool reached_end = false;
    // Four checks fail and one holds, and the body goes on after each failure. The single payload
    // joins the four messages with line breaks, in the order they happened, and each one also gets
    // its own report.
    Ran ran = run_as_test([&] {
        RUNNER_EXPECT_EQ(1, 2) << "first";
        RUNNER_EXPECT(false);
        RUNNER_EXPECT_EQ(3, 3);  // holds: not recorded
        RUNNER_EXPECT_NEAR(1.0, 2.0, 0.5);
        RUNNER_EXPECT_THROWS_AS((void)0, int);
        reached_end = true;
    });
    EXPECT_TRUE(reached_end);
    const std::vector<std::string> expected{
        "RUNNER_EXPECT_EQ(1, 2) failed: first\n  left:  1\n  right: 2",
        "RUNNER_EXPECT(false) failed",
        "RUNNER_EXPECT_NEAR(1.0, 2.0, 0.5) failed\n  left:       1\n  right:      2\n  difference: 1\n"
        "  tolerance:  0.5",
        "RUNNER_EXPECT_THROWS_AS((void)0, int) failed\n  nothing was thrown",
    };
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message, expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n" + expected[3]);
    EXPECT_EQ(reported_messages(ran.report), expected) << ran.report;
}

TEST(NonFatal, AFatalFailureComesAfterTheRecordedOnes) {
    bool after_fatal = false;
    Ran ran = run_as_test([&] {
        RUNNER_EXPECT_LT(5, 4);
        // The fatal check ends the body at once; its message follows the recorded one in the
        // payload.
        RUNNER_CHECK_EQ(1, 0);
        after_fatal = true;
    });
    EXPECT_FALSE(after_fatal);
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message,
              "RUNNER_EXPECT_LT(5, 4) failed\n  left:  5\n  right: 4\n"
              "RUNNER_CHECK_EQ(1, 0) failed\n  left:  1\n  right: 0");
    // The recorded failure and the fatal one each get their own report.
    EXPECT_EQ(reported_messages(ran.report).size(), 2u) << ran.report;
}

TEST(NonFatal, PassingChecksLeaveThePassingTestAlone) {
    // Holding non-fatal checks record nothing: there is no payload and the capture is empty.
    Ran ran = run_as_test([] {
        RUNNER_EXPECT_EQ(2, 2);
        RUNNER_EXPECT(true);
    });
    EXPECT_FALSE(ran.message);
    EXPECT_EQ(ran.report, "");
}

TEST(NonFatal, HelperThreadsRecordForTheirTestAndTestsDoNotShare) {
    Ran first = run_as_test([] {
        // Failures in a thread started by start_thread and in a plain std::thread both land in
        // this test's payload, the helper's first, since it is joined before the plain thread
        // starts.
        runner::Thread helper = runner::start_thread("helper", [] { RUNNER_EXPECT_EQ(1, 2) << "in the helper"; });
        helper.join();
        std::thread plain([] { RUNNER_EXPECT(false) << "in a plain thread"; });
        plain.join();
    });
    ASSERT_TRUE(first.message);
    EXPECT_EQ(*first.message,
              "RUNNER_EXPECT_EQ(1, 2) failed: in the helper\n  left:  1\n  right: 2\n"
              "RUNNER_EXPECT(false) failed: in a plain thread");

    // The next test starts with nothing recorded.
    Ran second = run_as_test([] {});
    // A test that records nothing, run after one that did, shows that recorded failures are not
    // carried over.
    EXPECT_FALSE(second.message) << *second.message;
}

TEST(NonFatal, OutsideATestTheFailureIsRaised) {
    bool went_on = false;
    Ran ran = run_check([&] {
        // Outside a test there is nothing to record the failure for, so the non-fatal check raises
        // like a fatal one and the body stops.
        RUNNER_EXPECT_EQ(1, 2);
        went_on = true;
    });
    EXPECT_FALSE(went_on);
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message, "RUNNER_EXPECT_EQ(1, 2) failed\n  left:  1\n  right: 2");
}

// A helper that checks, as a test's own helper function would.
void check_row(const std::vector<int>& row, std::size_t expected) {
    // The context lasts until the helper returns and is shown under any failure raised in the
    // meantime, after the caller's context lines.
    RUNNER_CONTEXT("row of " << row.size());
    RUNNER_EXPECT_EQ(row.size(), expected);
}

int checked_twice(int value) {
    // The value 4 passes this check, so the marked call below returns 8.
    RUNNER_CHECK_LT(value, 10);
    return value * 2;
}

TEST(Context, ScopedMessagesAndMarkedCallsShowWithFailuresInside) {
    int built = 0;
    const std::string path = "rows.csv";
    unsigned call_line = 0;
    Ran ran = run_as_test([&] {
        // The context text is built only when a failure is reported. built is still 0 after the
        // holding check, becomes 1 at the first failure and 2 at the last, since each failure
        // builds the same scope's text again.
        RUNNER_CONTEXT("loading " << path << " #" << ++built);
        RUNNER_EXPECT_EQ(1, 1);  // holds: the message is not built
        // This EXPECT_EQ belongs to the test framework, not to the runner, so it builds no
        // context.
        EXPECT_EQ(built, 0);
        {
            // This scope ends at its closing brace, so "inner" appears under no failure.
            RUNNER_CONTEXT("inner");
        }
        call_line = __LINE__ + 1;
        RUNNER_TRACE_CALL(check_row({1, 2}, 3));
        // RUNNER_TRACE_CALL passes the call's value through.
        const int doubled = RUNNER_TRACE_CALL(checked_twice(4));
        EXPECT_EQ(doubled, 8);
        RUNNER_EXPECT(false);
    });
    // Column 9 is where RUNNER_TRACE_CALL starts on its line.
    const std::string at = "runner/authoring/check_test.cpp:" + std::to_string(call_line) + ":9";
    // Context lines come outermost first: the test's own context, then the marked call with its
    // position, then the helper's context.
    const std::vector<std::string> expected{
        "RUNNER_EXPECT_EQ(row.size(), expected) failed\n  left:  2\n  right: 3\n"
        "  context: loading rows.csv #1\n"
        "  called from " + at + ": check_row({1, 2}, 3)\n"
        "  context: row of 2",
        // The marked call and the helper's scope have ended.
        "RUNNER_EXPECT(false) failed\n  context: loading rows.csv #2",
    };
    EXPECT_EQ(reported_messages(ran.report), expected) << ran.report;
    EXPECT_EQ(built, 2);
}

TEST(Context, EachThreadHasItsOwn) {
    Ran ran = run_as_test([] {
        RUNNER_CONTEXT("main thread");
        runner::Thread helper = runner::start_thread("helper", [] {
            // The failure raised here lists only this thread's context; the main thread's "main
            // thread" is left out.
            RUNNER_CONTEXT("helper thread");
            RUNNER_EXPECT(false);
        });
        helper.join();
    });
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message, "RUNNER_EXPECT(false) failed\n  context: helper thread");
}

TEST(Diffs, SequencesShowSizesAndTheFirstDifference) {
    // Elements 0 to 39, each equal to its index.
    std::vector<int> forty(40);
    for (int i = 0; i < 40; ++i) forty[static_cast<std::size_t>(i)] = i;
    std::vector<int> changed = forty;
    // With the change at index 37, the window runs from 34 to the end at 39.
    changed[37] = 99;
    // All three elements equal the start of forty, so the first difference is at index 3, where
    // only the right side has an element. The right window then covers 0 to 6, with "..." after
    // it.
    const std::vector<int> shorter(forty.begin(), forty.begin() + 3);
    const std::list<std::string> words{"a", "b"};
    const std::list<std::string> other_words{"a", "c", "d"};
    struct Case {
        const char* label;
        std::function<void()> check;
        std::string message;
    };
    const Case cases[] = {
        {"index 37 of 40", [&] { RUNNER_CHECK_EQ(changed, forty); },
         "RUNNER_CHECK_EQ(changed, forty) failed\n"
         "  left:  40 elements, from index 34: [..., 34, 35, 36, 99, 38, 39]\n"
         "  right: 40 elements, from index 34: [..., 34, 35, 36, 37, 38, 39]\n"
         "  first difference at index 37: 99 vs 37"},
        {"one is a prefix", [&] { RUNNER_CHECK_EQ(shorter, forty); },
         "RUNNER_CHECK_EQ(shorter, forty) failed\n"
         "  left:  3 elements, from index 0: [0, 1, 2]\n"
         "  right: 40 elements, from index 0: [0, 1, 2, 3, 4, 5, 6, ...]\n"
         "  first difference at index 3: only right has it"},
        {"lists of strings", [&] { RUNNER_EXPECT_EQ(words, other_words); },
         "RUNNER_EXPECT_EQ(words, other_words) failed\n"
         "  left:  2 elements, from index 0: [\"a\", \"b\"]\n"
         "  right: 3 elements, from index 0: [\"a\", \"c\", \"d\"]\n"
         "  first difference at index 1: \"b\" vs \"c\""},
        {"an empty one", [&] { RUNNER_CHECK_EQ(std::vector<int>{}, shorter); },
         "RUNNER_CHECK_EQ(std::vector<int>{}, shorter) failed\n"
         "  left:  0 elements\n"
         "  right: 3 elements, from index 0: [0, 1, 2]\n"
         "  first difference at index 0: only right has it"},
        {"elements without ==", [&] {
             // The first elements compare equal with ==, and the sizes differ, so the first
             // difference is index 1, present only on the right.
             RUNNER_CHECK_EQ((std::vector<Opaque>{Opaque{1}}), (std::vector<Opaque>{Opaque{1}, Opaque{2}}));
         },
         "RUNNER_CHECK_EQ((std::vector<Opaque>{Opaque{1}}), (std::vector<Opaque>{Opaque{1}, Opaque{2}})) failed\n"
         "  left:  1 element, from index 0: [{object of type check_test::Opaque}]\n"
         "  right: 2 elements, from index 0: [{object of type check_test::Opaque}, {object of type "
         "check_test::Opaque}]\n"
         "  first difference at index 1: only right has it"},
    };
    for (const Case& c : cases) {
        Ran ran = run_check(c.check);
        ASSERT_TRUE(ran.message) << c.label;
        EXPECT_EQ(*ran.message, c.message) << c.label;
    }
}

TEST(Diffs, MultiLineTextsShowTheLinesThatDiffer) {
    // Both texts end in a line break, which is dropped from both. The first line is the common
    // head and the last the common tail, leaving two middle lines on the left and three on the
    // right for the table.
    const std::string got = "name: ann\nage: 41\ncity: Oslo\nzip: 0150\n";
    const std::string want = "name: ann\nage: 42\ncity: Oslo\ncountry: NO\nzip: 0150\n";
    Ran ran = run_check([&] { RUNNER_CHECK_EQ(got, want); });
    ASSERT_TRUE(ran.message);
    EXPECT_EQ(*ran.message,
              "RUNNER_CHECK_EQ(got, want) failed\n"
              "  lines (- left, + right):\n"
              "      name: ann\n"
              "    - age: 41\n"
              "    + age: 42\n"
              "      city: Oslo\n"
              "    + country: NO\n"
              "      zip: 0150");

    // A carriage return is shown escaped; a C string compares by content.
    Ran escaped = run_check([] { RUNNER_CHECK_EQ("a\r\nb", std::string("a\nb")); });
    ASSERT_TRUE(escaped.message);
    // "a\r\nb" splits into "a\r" and "b". There is no common head, since "a\r" differs from "a";
    // "b" is the common tail; and the carriage return makes "a\r" show quoted.
    EXPECT_EQ(*escaped.message,
              "RUNNER_CHECK_EQ(\"a\\r\\nb\", std::string(\"a\\nb\")) failed\n"
              "  lines (- left, + right):\n"
              "    - \"a\\r\"\n"
              "    + a\n"
              "      b");
}

}  // namespace check_test
