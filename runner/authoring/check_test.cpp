// The checks: the failure text of each, the position it reports, single
// evaluation of operands, value texts (placeholders and a throwing
// operator<< included), messages, and project-relative paths.
#define RUNNER_NO_SHORT_MACROS
#include "runner/check.hpp"

#include <gtest/gtest.h>

#include <any>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "authoring/check.hpp"
#include "run/capture.hpp"

namespace check_test {

struct Opaque {
    int value = 0;
    bool operator==(const Opaque&) const = default;
};

struct Throwing {
    bool operator==(const Throwing&) const { return false; }
};
std::ostream& operator<<(std::ostream&, const Throwing&) { throw std::runtime_error("cannot print"); }

struct ThrowsInt {
    bool operator==(const ThrowsInt&) const { return false; }
};
std::ostream& operator<<(std::ostream&, const ThrowsInt&) { throw 7; }

struct NullWhat : std::exception {
    const char* what() const noexcept override { return nullptr; }
};
struct PrintsNullWhat {
    bool operator==(const PrintsNullWhat&) const { return false; }
};
std::ostream& operator<<(std::ostream&, const PrintsNullWhat&) { throw NullWhat{}; }

struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Named& n) { return out << "Named(" << n.name << ")"; }

#define CHECK_TEST_PAIR(a, b) std::pair<int, int>{a, b}

enum class Colour : unsigned char { Red = 1, Green = 2 };

// What one check left behind: the failure payload's text (none when the
// check held) and the report written into the capture buffer.
struct Ran {
    std::optional<std::string> message;
    std::string report;
};

Ran run_check(const std::function<void()>& body) {
    auto buffer = std::make_shared<runner::CaptureBuffer>();
    runner::SharedCapture previous = runner::set_capture(buffer);
    Ran ran;
    try {
        body();
    } catch (const runner::FailureSignal& signal) {
        ran.message = std::string(runner::payload_text(signal.payload()).value_or("<not text>"));
    }
    runner::set_capture(std::move(previous));
    ran.report = buffer->contents();
    return ran;
}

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
        EXPECT_NE(ran.report.find("panicked at runner/authoring/check_test.cpp:"), std::string::npos)
            << c.label << "\n" << ran.report;
        EXPECT_NE(ran.report.find(":\n" + c.message + "\n"), std::string::npos) << c.label << "\n" << ran.report;
    }
}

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
        RUNNER_CHECK_NE(-1, UINT_MAX);
        RUNNER_CHECK_EQ(left, right);  // C strings by content
        RUNNER_CHECK_LE(2.0, 2);
        RUNNER_CHECK_GE(std::string("b"), "a");
        RUNNER_CHECK_EQ(Opaque{1}, Opaque{1});
        RUNNER_CHECK_THROWS_AS(v.at(9), std::out_of_range);
        RUNNER_CHECK_THROWS_AS(v.at(9), std::exception);  // a base class matches
        // Operands whose expansion holds commas outside parentheses.
        RUNNER_CHECK_EQ(CHECK_TEST_PAIR(1, 2), (std::pair<int, int>{1, 2}));
        RUNNER_CHECK(CHECK_TEST_PAIR(1, 2).first == 1);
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

TEST(Checks, CharacterArraysCompareWithinTheirExtent) {
    const Record first{{'R', 'I', 'F', 'F'}, {'a', 0, 0, 0}};
    const Record second{{'R', 'I', 'F', 'F'}, {'b', 0, 0, 0}};
    const Record other{{'R', 'I', 'F', 'X'}, {'a', 0, 0, 0}};
    const char padded[8] = "abc";  // holds its text up to the first terminator
    Ran holding = run_check([&] {
        RUNNER_CHECK_EQ(first.magic, second.magic);
        RUNNER_CHECK_EQ(first.magic, std::string("RIFF"));
        RUNNER_CHECK_EQ(padded, "abc");
        RUNNER_CHECK_NE(first.magic, other.magic);
        RUNNER_CHECK_LT(first.magic, other.magic);
    });
    EXPECT_FALSE(holding.message) << *holding.message;

    Ran failing = run_check([&] { RUNNER_CHECK_EQ(first.magic, other.magic); });
    ASSERT_TRUE(failing.message);
    EXPECT_EQ(*failing.message,
              "RUNNER_CHECK_EQ(first.magic, other.magic) failed\n  left:  \"RIFF\"\n  right: \"RIFX\"");
    EXPECT_EQ(runner::detail::value_text(first.magic), "\"RIFF\"");
}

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
        line = __LINE__ + 1;
        RUNNER_CHECK_EQ(1, 2);
    });
    EXPECT_EQ(ran.report.rfind("\nthread '", 0), 0u) << ran.report;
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
    EXPECT_EQ(left, 8);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(message, 0);  // a message is built only for a failure

    Ran failing = run_check([&] { RUNNER_CHECK_EQ(count(left), count(right) + 100) << count(message); });
    EXPECT_EQ(left, 9);
    EXPECT_EQ(right, 2);
    EXPECT_EQ(message, 1);
    EXPECT_EQ(*failing.message, "RUNNER_CHECK_EQ(count(left), count(right) + 100) failed: 1\n  left:  9\n  right: 102");
}

TEST(Checks, AFailureInsideThrowsAsIsTheFailureReported) {
    Ran ran = run_check([] {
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
    const std::vector<int> many(40, 7);
    std::string many_text = "[";
    for (int i = 0; i < 32; ++i) many_text += "7, ";
    many_text += "...]";
    const std::map<int, Named> map{{1, Named{"a"}}};
    const std::vector<std::pair<std::string, Opaque>> pairs{{"k", Opaque{}}};

    EXPECT_EQ(value_text(42), "42");
    EXPECT_EQ(value_text(-7L), "-7");
    EXPECT_EQ(value_text(true), "true");
    EXPECT_EQ(value_text(nullptr), "nullptr");
    EXPECT_EQ(value_text(null_text), "nullptr");
    EXPECT_EQ(value_text("tab\there"), "\"tab\\there\"");
    EXPECT_EQ(value_text(std::string_view("q\"")), "\"q\\\"\"");
    EXPECT_EQ(value_text(std::u8string(u8"\u00e9")), "\"\u00e9\"");
    EXPECT_EQ(value_text('x'), "'x'");
    EXPECT_EQ(value_text('\n'), "'\\n'");
    EXPECT_EQ(value_text('\''), "'\\''");
    EXPECT_EQ(value_text(static_cast<char>(0xC3)), "'\\xc3'");
    EXPECT_EQ(value_text(static_cast<unsigned char>(200)), "200");
    EXPECT_EQ(value_text(static_cast<signed char>(-1)), "-1");
    EXPECT_EQ(value_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(value_text(0.5f), "0.5");
    EXPECT_EQ(value_text(Colour::Green), "2");
    EXPECT_EQ(value_text(std::optional<int>()), "nullopt");
    EXPECT_EQ(value_text(std::optional<int>(3)), "optional(3)");
    EXPECT_EQ(value_text(std::nullopt), "nullopt");
    EXPECT_EQ(value_text(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
    EXPECT_EQ(value_text(std::vector<int>{}), "[]");
    EXPECT_EQ(value_text(many), many_text);
    EXPECT_EQ(value_text(map), "[(1, Named(a))]");
    EXPECT_EQ(value_text(Named{"b"}), "Named(b)");
    EXPECT_EQ(value_text(Opaque{}), "{object of type check_test::Opaque}");
    EXPECT_EQ(value_text(pairs), "[(\"k\", {object of type check_test::Opaque})]");
}

TEST(ProjectRelativePath, StripsTheRootWhereverThePathComesFrom) {
    struct Case {
        const char* file;
        const char* root;
        const char* shown;
    };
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

}  // namespace check_test
