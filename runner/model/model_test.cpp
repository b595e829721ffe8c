/*
 * Tests for the model helpers: padding a name's text by byte count, the precedence behind the mode
 * label, the CaseName forms and how realign_name shares static text but copies owned text,
 * converting the two bench kinds of TestFunction to their as-test kinds, and the message
 * termination_result gives for a non-zero code. The tests check variant indices 2, 3 and 5 as well
 * as the held type, so they catch any reordering of TestFunction's alternatives, which
 * is_owned_kind's index() >= 3 depends on.
 */
#include "runner/model.hpp"

#include <gtest/gtest.h>

#include "model/model.hpp"
#include "runner/bench.hpp"

#include <string>
#include <vector>

namespace runner {
namespace {

// Only the name is set; the descriptor's other fields keep TestDescriptor's defaults, so the
// helper under test sees nothing else that could change its result.
TestDescriptor named(CaseName name) {
    TestDescriptor d;
    d.name = std::move(name);
    return d;
}

// One row of the padding table: the name's text, the width, the padding the caller asks for, and
// the exact string expected back.
struct PadCase {
    std::string text;
    std::size_t width;
    NameAlign padding;
    std::string expected;
};

// Width counts bytes, not characters: "éx" is 3 bytes, so width 5 adds only 2 spaces. Text at or
// beyond the width, and a width of 0, come back unchanged, while empty text at width 3 becomes
// three spaces.
TEST(AlignedNameText, PadsOnlyWhenAskedAndCountsBytes) {
    const std::vector<PadCase> cases = {
        {"ab", 5, NameAlign::PadRight, "ab   "},
        {"ab", 5, NameAlign::None, "ab"},
        {"abcdefg", 5, NameAlign::PadRight, "abcdefg"},  // never truncated
        {"abcde", 5, NameAlign::PadRight, "abcde"},      // exactly the width
        {"\xC3\xA9x", 5, NameAlign::PadRight, "\xC3\xA9x  "},  // "éx": 3 bytes, 2 characters
        {"", 3, NameAlign::PadRight, "   "},
        {"ab", 0, NameAlign::PadRight, "ab"},
    };
    // Each row's text goes in as an owned name, and the streamed text names the row, because a
    // failing EXPECT inside a loop does not say which pass failed.
    for (const PadCase& c : cases) {
        EXPECT_EQ(aligned_name_text(named(CaseName::owned(c.text)), c.width, c.padding), c.expected)
            << "text '" << c.text << "' width " << c.width;
    }
}

TEST(AlignedNameText, UsesTheGivenPaddingNotTheNamesOwn) {
    // The name carries PadRight, but the caller asks for None.
    const CaseName name = realign_name(CaseName::static_name("ab"), NameAlign::PadRight);
    EXPECT_EQ(aligned_name_text(named(name), 4, NameAlign::None), "ab");
    // This is the reverse case: the name carries None, the caller asks for PadRight, and width 4
    // turns "ab" into "ab" plus two spaces.
    EXPECT_EQ(aligned_name_text(named(realign_name(name, NameAlign::None)), 4, NameAlign::PadRight), "ab  ");
}

// The cases fix the precedence: ignore suppresses every label, then any panic expectation (with or
// without text) beats both compile flags, then compile_fail beats compile_only.
TEST(TestModeLabel, FollowsTheOrderOfPrecedence) {
    struct Case {
        bool ignore;
        PanicExpectation panic;
        bool compile_fail;
        bool compile_only;
        std::string_view label;
    };
    const std::vector<Case> cases = {
        {false, PanicExpectation::not_expected(), false, false, ""},
        {true, PanicExpectation::expected(), true, true, ""},  // ignored: never a label
        {false, PanicExpectation::expected(), false, false, "should panic"},
        {false, PanicExpectation::expected_with_text("boom"), false, false, "should panic"},
        {false, PanicExpectation::expected(), false, true, "should panic"},
        {false, PanicExpectation::expected(), true, false, "should panic"},
        {false, PanicExpectation::not_expected(), true, true, "compile fail"},
        {false, PanicExpectation::not_expected(), false, true, "compile"},
    };
    // The loop is indexed so that a failure can report which case it came from.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestDescriptor d;
        d.ignore = cases[i].ignore;
        d.panic_expectation = cases[i].panic;
        d.expect_compile_failure = cases[i].compile_fail;
        d.compile_only = cases[i].compile_only;
        EXPECT_EQ(test_mode_label(d), cases[i].label) << "case " << i;
    }
}

// A default CaseName is Static with empty text, and a name reports PadRight only after
// realign_name has given it that padding.
TEST(CaseName, FormsReportTheirPadding) {
    EXPECT_EQ(CaseName::static_name("a").padding(), NameAlign::None);
    EXPECT_EQ(CaseName::owned("a").padding(), NameAlign::None);
    EXPECT_EQ(realign_name(CaseName::owned("a"), NameAlign::PadRight).padding(), NameAlign::PadRight);
    EXPECT_EQ(CaseName().text(), "");
    EXPECT_EQ(CaseName().form(), CaseName::Form::Static);
}

// A null pointer passed to static_name does not fail: it gives a Static name whose text is empty.
TEST(CaseName, NullStaticTextIsTheEmptyName) {
    const CaseName name = CaseName::static_name(nullptr);
    EXPECT_EQ(name.form(), CaseName::Form::Static);
    EXPECT_TRUE(name.has_static_text());
    EXPECT_EQ(name.text(), "");
}

// Comparing text().data() pointers tells sharing from copying. kText has static storage, so its
// address is valid for the whole test.
TEST(RealignName, StaticTextStaysSharedOwnedTextIsCopied) {
    static const char kText[] = "static_name";
    const CaseName from_static = CaseName::static_name(kText);
    const CaseName aligned_static = realign_name(from_static, NameAlign::PadRight);
    EXPECT_EQ(aligned_static.form(), CaseName::Form::Aligned);
    EXPECT_EQ(aligned_static.padding(), NameAlign::PadRight);
    EXPECT_TRUE(aligned_static.has_static_text());
    EXPECT_EQ(aligned_static.text().data(), kText);
    // Realigning an already aligned static name still shares the text.
    EXPECT_EQ(realign_name(aligned_static, NameAlign::None).text().data(), kText);

    CaseName from_owned = CaseName::owned("owned_name");
    const CaseName aligned_owned = realign_name(from_owned, NameAlign::None);
    EXPECT_EQ(aligned_owned.form(), CaseName::Form::Aligned);
    EXPECT_FALSE(aligned_owned.has_static_text());
    EXPECT_EQ(aligned_owned.text(), "owned_name");
    EXPECT_NE(aligned_owned.text().data(), from_owned.text().data());
    // The copy is independent: the original going away does not affect it.
    from_owned = CaseName::owned("something else entirely, long enough to reallocate");
    EXPECT_EQ(aligned_owned.text(), "owned_name");
    // Realigning a name that is already aligned and owned makes yet another copy instead of
    // sharing the first copy's buffer.
    const CaseName realigned_again = realign_name(aligned_owned, NameAlign::PadRight);
    EXPECT_NE(realigned_again.text().data(), aligned_owned.text().data());
    EXPECT_EQ(realigned_again.text(), "owned_name");
}

TEST(CaseName, CopiesKeepTheirForm) {
    const CaseName owned = CaseName::owned("x");
    const CaseName copy = owned;  // NOLINT: the copy is the point
    EXPECT_EQ(copy.form(), CaseName::Form::Owned);
    EXPECT_NE(copy.text().data(), owned.text().data());
    const CaseName st = CaseName::static_name("y");
    const CaseName st_copy = st;  // NOLINT
    EXPECT_EQ(st_copy.form(), CaseName::Form::Static);
    EXPECT_EQ(st_copy.text().data(), st.text().data());
}

int g_plain_bench_calls = 0;
// These are free functions, so after conversion their addresses can be compared to prove that the
// body was kept.
TestResult plain_bench_body(BenchContext&) {
    ++g_plain_bench_calls;
    return TestResult::success();
}
TestResult plain_test_body() { return TestResult::success(); }

// A lambda cannot be compared by address, so for the owned kind the test calls the converted body
// and checks its side effect (owned_calls) and the message it returns.
TEST(BenchAsTest, ConvertsBothBenchKindsKeepingTheBody) {
    const TestFunction plain = bench_as_test(PlainBench{&plain_bench_body});
    ASSERT_TRUE(std::holds_alternative<PlainBenchAsTest>(plain));
    EXPECT_EQ(std::get<PlainBenchAsTest>(plain).fn, &plain_bench_body);
    EXPECT_EQ(plain.index(), 2u);

    int owned_calls = 0;
    const TestFunction owned = bench_as_test(OwnedBench{[&owned_calls](BenchContext&) {
        ++owned_calls;
        return TestResult::failure("owned body ran");
    }});
    ASSERT_TRUE(std::holds_alternative<OwnedBenchAsTest>(owned));
    EXPECT_EQ(owned.index(), 5u);
    // The body is the original one: calling it has the original's effect.
    BenchContext context(BenchContext::Mode::SinglePass);
    const TestResult result = std::get<OwnedBenchAsTest>(owned).fn(context);
    EXPECT_EQ(owned_calls, 1);
    EXPECT_EQ(result.message(), "owned body ran");
}

// Kinds that are not benches, and kinds already converted, come back as the same alternative: a
// plain test keeps its pointer, and indices 2, 3 and 5 stay as they were.
TEST(BenchAsTest, LeavesOtherKindsUnchanged) {
    const TestFunction test = bench_as_test(PlainTest{&plain_test_body});
    ASSERT_TRUE(std::holds_alternative<PlainTest>(test));
    EXPECT_EQ(std::get<PlainTest>(test).fn, &plain_test_body);
    EXPECT_EQ(bench_as_test(PlainBenchAsTest{&plain_bench_body}).index(), 2u);
    EXPECT_EQ(bench_as_test(OwnedTest{[] { return TestResult::success(); }}).index(), 3u);
    EXPECT_EQ(bench_as_test(OwnedBenchAsTest{[](BenchContext&) { return TestResult::success(); }}).index(), 5u);
}

// For all six kinds, only PlainBench and OwnedBench get PadRight, and after bench_as_test every
// kind gets None.
TEST(FunctionPadding, OnlyBenchmarksArePaddedAndConversionRemovesIt) {
    const std::vector<std::pair<TestFunction, NameAlign>> cases = {
        {PlainTest{&plain_test_body}, NameAlign::None},
        {PlainBench{&plain_bench_body}, NameAlign::PadRight},
        {PlainBenchAsTest{&plain_bench_body}, NameAlign::None},
        {OwnedTest{[] { return TestResult::success(); }}, NameAlign::None},
        {OwnedBench{[](BenchContext&) { return TestResult::success(); }}, NameAlign::PadRight},
        {OwnedBenchAsTest{[](BenchContext&) { return TestResult::success(); }}, NameAlign::None},
    };
    for (const auto& [function, padding] : cases) {
        EXPECT_EQ(function_padding(function), padding) << "kind " << function.index();
        EXPECT_EQ(function_padding(bench_as_test(function)), NameAlign::None) << "kind " << function.index();
    }
}

// Zero is success; any other code becomes a failure whose message gives the code in parentheses,
// sign included, as in -3.
TEST(TerminationResult, NonZeroCodesAreFailuresWithTheCode) {
    EXPECT_TRUE(termination_result(0).is_success());
    const TestResult failed = termination_result(-3);
    ASSERT_FALSE(failed.is_success());
    EXPECT_EQ(failed.message(),
              "the test returned a termination value with a non-zero status code (-3) which indicates a failure");
}

}  // namespace
}  // namespace runner
