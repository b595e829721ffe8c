/*
 * Unit tests for the terminfo parameter expander. Each case passes a capability program and a
 * parameter list to expand_capability and compares the output byte for byte. Failures come back as
 * "error: " text, so a single table can hold both success and error cases. The groups cover plain
 * text, cut-short escapes, character output, parameters and constants, variables, wrapping
 * arithmetic, conditionals, printf-style formatting and its padding cap, and every error message.
 * A last group calls format_number directly with hand-built FormatFlags.
 */
#include "term/terminfo/parm/parm.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace runner::term {
namespace {

// The int32 limits, used to probe wrap-around in %i, arithmetic, division and %d output.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Expansion with fresh variables; errors come back as "error: {message}".
std::string expand(std::string_view capability, std::vector<std::int32_t> parameters = {}) {
    // A fresh variable set per call, so %P stores made in one case can never leak into the next.
    CapabilityVariables variables;
    auto result = expand_capability(capability, parameters, variables);
    // The result type converts to bool and offers value() and error(). Turning errors into text
    // lets expected errors be written as ordinary strings.
    return result ? result.value() : "error: " + result.error();
}

// One table row: the program, its parameters, and either the exact output or "error: " followed by
// the message.
struct Case {
    std::string capability;
    std::vector<std::int32_t> parameters;
    std::string expected;
};

void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string params;
        // The parameters are echoed in the failure message because the capability bytes alone
        // often do not show which row failed.
        for (std::int32_t p : c.parameters) params += std::to_string(p) + " ";
        EXPECT_EQ(expand(c.capability, c.parameters), c.expected)
            << "capability \"" << c.capability << "\" with parameters " << params;
    }
}

// A three-way branch on p1. Below 8 it prints "3" and p1. Below 16 it prints "9" and p1 minus 8.
// Otherwise it prints "38;5;" and p1. For example, p1 = 9 fails the first test, passes the second
// and gives 9 − 8 = 1, so the result is "\x1b[91m".
const std::string kSetaf256 = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

// The second row shows that a parameter not supplied reads as 0, so "%p1" with no parameters
// prints "30". The last row sets p1 and p6 among six parameters, and both optional parts appear.
TEST(ExpandCapability, ColourPrograms) {
    check_cases({
        {"\x1b[3%p1%dm", {1}, "\x1b[31m"},
        {"\x1b[3%p1%dm", {}, "\x1b[30m"},
        {"\x1b[4%p1%dm", {6}, "\x1b[46m"},
        {kSetaf256, {1}, "\x1b[31m"},
        {kSetaf256, {7}, "\x1b[37m"},
        {kSetaf256, {8}, "\x1b[90m"},
        {kSetaf256, {9}, "\x1b[91m"},
        {kSetaf256, {15}, "\x1b[97m"},
        {kSetaf256, {16}, "\x1b[38;5;16m"},
        {kSetaf256, {200}, "\x1b[38;5;200m"},
        // The 16-colour form used by many emulators.
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m", {2}, "\x1b[32m"},
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m", {10}, "\x1b[92m"},
        // Reset strings take no parameters.
        {"\x1b(B\x1b[m", {}, "\x1b(B\x1b[m"},
        {"\x1b[0%?%p6%t;1%;%?%p1%t;7%;m", {}, "\x1b[0m"},
        {"\x1b[0%?%p6%t;1%;%?%p1%t;7%;m", {1, 0, 0, 0, 0, 1}, "\x1b[0;1;7m"},
    });
}

// Text outside escapes is copied as is, including NUL and bytes above 0x7f. "%%" gives one percent
// sign. A program that ends inside an escape, or inside an unfinished conditional, returns what
// was printed before the escape.
TEST(ExpandCapability, TextAndPercent) {
    check_cases({
        {"", {}, ""},
        {"plain", {}, "plain"},
        {"100%%", {}, "100%"},
        {std::string("a\0b", 3), {}, std::string("a\0b", 3)},
        {"\xff\x80", {}, "\xff\x80"},
        // Ending in the middle of an escape is not an error.
        {"ab%", {}, "ab"},
        {"x%{12", {}, "x"},
        {"x%p", {}, "x"},
        {"x%'", {}, "x"},
        {"x%'a", {}, "x"},
        {"x%:-5", {}, "x"},
        {"x%p1%?%p1%t", {0}, "x"},
    });
}

// These cases fix how a stack value maps to one output byte: 65 and 321 both give "A", −1 gives
// 0xff, 256 gives NUL, and 0 gives 0x80.
TEST(ExpandCapability, CharacterOutput) {
    check_cases({
        {"%p1%c", {65}, "A"},
        {"%p1%c", {0}, "\x80"},
        {"%p1%c", {321}, "A"},
        {"%p1%c", {-1}, "\xff"},
        {"%p1%c", {256}, std::string(1, '\0')},
    });
}

// Only %p1 to %p9 exist, so a tenth parameter is ignored, and a missing one reads 0. %i adds one
// to the first two parameters only. kMax plus one wraps to kMin, −1 becomes 0 and p3 stays 5,
// which concatenates to "-214748364805". Repeating %i adds again, even to missing parameters.
// "%{}" pushes 0, and %'x' pushes the byte's value, read unsigned.
TEST(ExpandCapability, ParametersAndConstants) {
    check_cases({
        {"%p1%d%p2%d%p9%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "129"},
        {"%p9%d", {1}, "0"},
        {"%{2147483647}%d", {}, "2147483647"},
        {"%{0}%{00}%d%d", {}, "00"},
        {"%{}%d", {}, "0"},
        {"%'A'%d", {}, "65"},
        {"%'\xff'%d", {}, "255"},
        {"%'%'%c", {}, "%"},
        {"%i%p1%d%p2%d", {1, 2}, "23"},
        {"%i%p1%d%p2%d%p3%d", {kMax, -1, 5}, "-214748364805"},
        {"%i%i%p1%d", {}, "2"},
    });
}

// Uppercase names address static variables and lowercase names dynamic ones, so "a" and "A" are
// separate slots. Storing 5 in a and 6 in A and subtracting gives −1. A variable never set reads
// 0.
TEST(ExpandCapability, Variables) {
    check_cases({
        {"%p1%PA%p2%Pz%gA%d%gz%d", {7, 9}, "79"},
        {"%gB%d%gy%d", {}, "00"},
        {"%{5}%Pa%{6}%PA%ga%gA%-%d", {}, "-1"},
    });
    // Variables live in the caller's set and survive between expansions.
    CapabilityVariables variables;
    // One variable set is shared across two calls, so the value stored by the first call is
    // visible to the second.
    const std::vector<std::int32_t> seven = {7};
    ASSERT_TRUE(expand_capability("%p1%PQ%p1%Pq", seven, variables));
    // Each array is indexed by the letter's offset from 'A' or 'a'.
    EXPECT_EQ(variables.static_vars['Q' - 'A'], 7);
    EXPECT_EQ(variables.dynamic_vars['q' - 'a'], 7);
    auto again = expand_capability("%gQ%d", {}, variables);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), "7");
}

// Operands come off the stack in push order, so %{7}%{3}%- is 7 − 3. Division truncates toward
// zero and %m takes the sign of the dividend: −7/2 = −3, −7 m 2 = −1 and 7 m −2 = 1. Overflow
// wraps in two's complement, so 65536 × 65536 = 2^32 gives 0. %! is 1 only for 0, and %~ flips
// every bit.
TEST(ExpandCapability, Arithmetic) {
    check_cases({
        {"%{7}%{3}%+%d", {}, "10"},
        {"%{7}%{3}%-%d", {}, "4"},
        {"%{7}%{3}%*%d", {}, "21"},
        {"%{7}%{3}%/%d", {}, "2"},
        {"%{7}%{3}%m%d", {}, "1"},
        {"%p1%{2}%/%d", {-7}, "-3"},
        {"%p1%{2}%m%d", {-7}, "-1"},
        {"%{7}%p1%m%d", {-2}, "1"},
        {"%{12}%{10}%&%d", {}, "8"},
        {"%{12}%{10}%|%d", {}, "14"},
        {"%{12}%{10}%^%d", {}, "6"},
        {"%p1%{1}%+%d", {kMax}, std::to_string(kMin)},
        {"%p1%{1}%-%d", {kMin}, std::to_string(kMax)},
        {"%p1%p1%*%d", {65536}, "0"},
        {"%p1%~%d", {0}, "-1"},
        {"%p1%!%d", {0}, "1"},
        {"%p1%!%d", {-3}, "1"},
        {"%p1%!%d", {3}, "0"},
    });
}

// Cases that would trap in plain C++ arithmetic give fixed results: a zero divisor gives 0 for
// both %/ and %m, kMin / −1 gives kMin, and kMin m −1 gives 0.
TEST(ExpandCapability, DivisionEdgesDoNotStopTheProgram) {
    check_cases({
        {"%{7}%{0}%/%d", {}, "0"},
        {"%{7}%{0}%m%d", {}, "0"},
        {"%p1%p2%/%d", {kMin, -1}, std::to_string(kMin)},
        {"%p1%p2%m%d", {kMin, -1}, "0"},
        {"%p1%p2%/%d", {kMin, 1}, std::to_string(kMin)},
    });
}

// As with arithmetic, the first value pushed is the left operand, so %{3}%{4}%< tests 3 < 4 and
// gives 1.
TEST(ExpandCapability, ComparisonsAndLogic) {
    check_cases({
        {"%{3}%{3}%=%d", {}, "1"},
        {"%{3}%{4}%=%d", {}, "0"},
        {"%{3}%{4}%<%d", {}, "1"},
        {"%{4}%{3}%<%d", {}, "0"},
        {"%{4}%{3}%>%d", {}, "1"},
        {"%p1%{0}%<%d", {-1}, "1"},
        {"%p1%p2%A%d", {1, 1}, "1"},
        {"%p1%p2%A%d", {1, 0}, "0"},
        {"%p1%p2%A%d", {-1, 1}, "0"},
        {"%p1%p2%O%d", {0, 1}, "1"},
        {"%p1%p2%O%d", {0, 0}, "0"},
        {"%p1%p2%O%d", {-1, -1}, "0"},
    });
}

TEST(ExpandCapability, Conditionals) {
    // %? opens a condition, %t pops the test value, %e starts the else branch and %; closes the
    // block.
    const std::string yes_no = "%?%p1%t yes%e no%;";
    check_cases({
        {yes_no, {1}, " yes"},
        {yes_no, {0}, " no"},
        {yes_no, {-1}, " yes"},  // %t treats any non-zero value as true
        {"%?%p1%t yes%;!", {0}, "!"},
        {"%?%p1%t yes%;!", {5}, " yes!"},
        // else-if chains
        {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {1}, "a"},
        {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {2}, "b"},
        {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {3}, "c"},
        // nesting in the skipped then-branch and in the skipped else-branch
        {"[%?%p1%t%?%p2%tA%eB%;%eC%;]", {0, 1}, "[C]"},
        {"[%?%p1%t%?%p2%tA%eB%;%eC%;]", {1, 1}, "[A]"},
        {"[%?%p1%t%?%p2%tA%eB%;%eC%;]", {1, 0}, "[B]"},
        {"[%?%p1%tX%e%?%p2%tA%eB%;%;]", {1, 0}, "[X]"},
        {"[%?%p1%tX%e%?%p2%tA%eB%;%;]", {0, 1}, "[A]"},
        {"[%?%p1%tX%e%?%p2%tA%eB%;%;]", {0, 0}, "[B]"},
        // bytes in skipped branches are never interpreted
        {"%?%p1%t%Z%l%e ok%;", {0}, " ok"},
        {"%?%p1%t ok%e%Z%l%;", {1}, " ok"},
        // %A and %O count negative values as false
        {"%?%p1%p1%A%tT%eF%;", {-1}, "F"},
        {"%?%p1%p1%O%tT%eF%;", {-1}, "F"},
    });
}

// A ':' is needed before the '-' or '+' flags, since those letters also name operators. Precision
// sets a minimum digit count, with the sign added outside it, so −5 with ".3" gives "-005". '#'
// adds "0x" or "0X" except for zero. For octal it adds a leading 0 unless precision already
// supplies one. A leading 0 in the width pads with spaces, not zeros, so "%05d" gives "    5".
TEST(ExpandCapability, FormattedOutput) {
    check_cases({
        {"%p1%:-5d|", {42}, "42   |"},
        {"%p1%5d|", {42}, "   42|"},
        {"%p1%.3d", {-5}, "-005"},
        {"%p1%:+.3d", {5}, "+05"},
        {"%p1%:+d", {0}, "+0"},
        {"%p1%:+d", {-3}, "-3"},
        {"%p1% d", {5}, " 5"},
        {"%p1% .3d", {5}, " 005"},
        {"%p1% d", {-5}, "-5"},
        {"%p1%d", {kMin}, "-2147483648"},
        {"%p1%.12d", {kMin}, "-002147483648"},
        {"%p1%#x", {255}, "0xff"},
        {"%p1%#x", {0}, "0"},
        {"%p1%#X", {255}, "0XFF"},
        {"%p1%#.4x", {255}, "0x00ff"},
        {"%p1%x", {-1}, "ffffffff"},
        {"%p1%X", {48879}, "BEEF"},
        {"%p1%#o", {8}, "010"},
        {"%p1%#.4o", {8}, "0010"},
        {"%p1%o", {8}, "10"},
        {"%p1%.4o", {8}, "0010"},
        {"%p1%o", {-1}, "37777777777"},
        {"%p1%:#-8x|", {26}, "0x1a    |"},
        {"%p1%10.4d|", {7}, "      0007|"},
        {"%p1%:-10.4d|", {-7}, "-0007     |"},
        {"%p1%2d", {12345}, "12345"},
        {"%p1%0d", {5}, "5"},
        {"%p1%05d", {5}, "    5"},
        {"%p1%.0d", {0}, "0"},
    });
}

// Width and precision are capped at kMaxFormatPadding characters, and a minus sign may go one
// beyond the cap. A width of 65535 is printed in full, so the cap is at least that large.
TEST(ExpandCapability, HugePaddingIsLimited) {
    const std::string width = expand("%p1%99999999d", {1});
    EXPECT_EQ(width.size(), kMaxFormatPadding);
    EXPECT_EQ(width.back(), '1');
    const std::string precision = expand("%p1%.99999999d", {-1});
    EXPECT_EQ(precision.size(), kMaxFormatPadding + 1);
    EXPECT_EQ(precision.front(), '-');
    // The largest value that still parses: no wrap-around to a short result.
    const std::string most = expand("%p1%.18446744073709551615d", {-1});
    EXPECT_EQ(most.size(), kMaxFormatPadding + 1);
    const std::string exactly = expand("%p1%65535d", {1});
    EXPECT_EQ(exactly.size(), 65535u);
}

// Each row pins the exact message text. Negative and oversized %{} constants are rejected. Flags
// must come before width and precision, so "%:5#d" and "%5-d" fail. An unknown letter fails even
// when it follows valid text.
TEST(ExpandCapability, Errors) {
    check_cases({
        {"%p1%s", {1}, "error: non-number on stack with %s"},
        {"%p1%:-5s", {1}, "error: non-number on stack with %s"},
        {"%s", {}, "error: stack is empty"},
        {"%d", {}, "error: stack is empty"},
        {"%c", {}, "error: stack is empty"},
        {"%{1}%+", {}, "error: stack is empty"},
        {"%!", {}, "error: stack is empty"},
        {"%~", {}, "error: stack is empty"},
        {"%t", {}, "error: stack is empty"},
        {"%PA", {}, "error: stack is empty"},
        {"%:5d", {}, "error: stack is empty"},
        {"%l", {}, "error: stack is empty"},
        {"%{1}%l", {}, "error: a non-str was used with %l"},
        {"%p0", {}, "error: bad param number"},
        {"%pa", {}, "error: bad param number"},
        {"%P1", {}, "error: bad variable name in %P"},
        {"%P!", {}, "error: bad variable name in %P"},  // the name is checked before the pop
        {"%g0", {}, "error: bad variable name in %g"},
        {"%'ab", {}, "error: malformed character constant"},
        {"%{2147483648}", {}, "error: int constant too large"},
        {"%{99999999999999999999}", {}, "error: int constant too large"},
        {"%{12a}", {}, "error: bad int constant"},
        {"%{-1}", {}, "error: bad int constant"},
        {"%p1%99999999999999999999d", {1}, "error: format width overflow"},
        {"%p1%.99999999999999999999d", {1}, "error: format precision overflow"},
        {"%:5#d", {}, "error: invalid format specifier"},
        {"%:.5.d", {}, "error: invalid format specifier"},
        {"%5-d", {}, "error: invalid format specifier"},
        {"%:q", {}, "error: invalid format specifier"},
        {"%z", {}, "error: unrecognized format option z"},
        {"%\xe9", {}, "error: unrecognized format option \xc3\xa9"},
        {"ok%Z", {}, "error: unrecognized format option Z"},
    });
}

// On an error only the message is returned, and text expanded before the failing escape is
// dropped.
TEST(ExpandCapability, ErrorReturnsNoPartialOutput) {
    CapabilityVariables variables;
    auto result = expand_capability("lots of text before %p1%s", std::vector<std::int32_t>{1}, variables);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "non-number on stack with %s");
}

// Calls format_number directly, without a program. A width of 6 with left alignment pads "-42" on
// the right. 's' gives the same error as %s in a program, and an unknown conversion letter is
// rejected.
TEST(FormatNumber, Directly) {
    FormatFlags flags;
    flags.width = 6;
    flags.left = true;
    auto left = format_number(-42, 'd', flags);
    ASSERT_TRUE(left);
    EXPECT_EQ(left.value(), "-42   ");

    FormatFlags none;
    auto s = format_number(1, 's', none);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "non-number on stack with %s");
    auto bad = format_number(1, 'q', none);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid format specifier");

    FormatFlags huge;
    // Both fields at their largest still yield only the capped digits plus the sign.
    huge.precision = std::numeric_limits<std::size_t>::max();
    huge.width = std::numeric_limits<std::size_t>::max();
    auto clamped = format_number(-1, 'd', huge);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped.value().size(), kMaxFormatPadding + 1);
}

}  // namespace
}  // namespace runner::term
