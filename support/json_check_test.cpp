// The strict JSON checker used by the report tests and fuzz targets: it must
// accept what RFC 8259 allows and reject the rest, or the report tests
// prove nothing.
#include "support/json_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using runner::testing::JsonValue;
using runner::testing::parse_json;

// Each text is one complete document: whitespace around the value, every literal, numbers with
// sign, fraction and exponent, every escape including a surrogate pair, raw multi-byte UTF-8, and
// a bare scalar at the top level.
TEST(JsonCheck, AcceptsValidTexts) {
    const std::string valid[] = {
        "{}",
        "[]",
        " { \"a\": 1 } \n",
        "{ \"a\": [1, -0, 0.5, 1e10, 1E+2, -3.25e-7, true, false, null] }",
        "\"plain\"",
        "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00\"",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
        "\"\x7F\"",  // DEL needs no escape
        "{ \"a\": { \"b\": { \"c\": [] } } }",
        "0",
    };
    for (const std::string& text : valid) {
        const auto r = parse_json(text);
        // On failure the message carries the checker's error text and offset, so the broken case
        // can be found in the list.
        EXPECT_TRUE(r.ok) << text << ": " << r.error << " at " << r.offset;
    }
}

TEST(JsonCheck, RejectsInvalidTexts) {
    // The empty text fails because a document needs exactly one value; the last two entries fail
    // under the same rule, with a second value or stray text after the first.
    const std::string invalid[] = {
        "",
        "{",
        "{ \"a\": 1, }",
        "{ \"a\" 1 }",
        "{ a: 1 }",
        "[1, 2",
        "[1 2]",
        "01",
        "1.",
        ".5",
        "-",
        "1e",
        "+1",
        "NaN",
        "Infinity",
        "nul",
        "\"unterminated",
        "\"tab\there\"",          // raw control character
        "\"line\nfeed\"",
        std::string("\"nul\0\"", 6),
        "\"\\x41\"",               // unknown escape
        "\"\\u12\"",               // short \u escape
        "\"\\ud800\"",             // lone high surrogate
        "\"\\udc00\"",             // lone low surrogate
        "\"\\ud800\\u0041\"",      // high surrogate without a low one
        "\"\xFF\"",                // invalid UTF-8
        "\"\xC3\"",                // truncated UTF-8
        "\"\xC0\xAF\"",            // overlong
        "\"\xED\xA0\x80\"",        // encoded surrogate
        "\"\xF4\x90\x80\x80\"",    // beyond U+10FFFF
        "{ \"a\": 1, \"a\": 2 }",  // duplicate key
        "{} {}",
        "{ \"a\": 1 } x",
    };
    for (const std::string& text : invalid) {
        EXPECT_FALSE(parse_json(text).ok) << text;
    }
}

TEST(JsonCheck, DecodesStringsAndKeepsMemberOrder) {
    const auto r = parse_json("{ \"z\": \"a\\\"b\\u0001\\u00e9\", \"a\": 2.50, \"m\": [true, null] }");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.type, JsonValue::Type::Object);
    // Keys come back in source order, not sorted, and values[i] belongs to keys[i], which the next
    // check relies on by taking values[0] for "z".
    ASSERT_EQ(r.value.keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(r.value.values[0].string, std::string("a\"b\x01\xC3\xA9"));
    EXPECT_EQ(r.value.find("a")->type, JsonValue::Type::Number);
    // The number comes back as its source text "2.50", not as a converted value that would drop
    // the trailing zero.
    EXPECT_EQ(r.value.find("a")->number, "2.50");
    ASSERT_EQ(r.value.find("m")->items.size(), 2u);
    EXPECT_TRUE(r.value.find("m")->items[0].boolean);
    EXPECT_EQ(r.value.find("m")->items[1].type, JsonValue::Type::Null);
    // find returns nullptr for an absent key, so a caller must test the result before
    // dereferencing it.
    EXPECT_EQ(r.value.find("missing"), nullptr);
}

TEST(JsonCheck, DecodesSurrogatePairs) {
    const auto r = parse_json("\"\\ud83d\\ude00\"");
    ASSERT_TRUE(r.ok);
    // The two escaped halves must combine into one four-byte character rather than two separately
    // encoded surrogates.
    EXPECT_EQ(r.value.string, "\xF0\x9F\x98\x80");
}

TEST(JsonCheck, Utf8Validity) {
    // An empty string counts as valid UTF-8.
    EXPECT_TRUE(runner::testing::is_valid_utf8(""));
    // Raw control bytes pass here, although JSON strings reject them, so UTF-8 validity and string
    // rules stay separate checks.
    EXPECT_TRUE(runner::testing::is_valid_utf8("a\x01\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
    const std::string invalid[] = {"\x80", "\xC1\xBF", "\xC3", "\xE0\x9F\x80", "\xED\xA0\x80",
                                   "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "a\xFF"};
    for (const std::string& text : invalid) {
        EXPECT_FALSE(runner::testing::is_valid_utf8(text)) << text;
    }
}

TEST(JsonCheck, StopsAtExcessiveNesting) {
    // The brackets balance, so the only reason to fail is the nesting depth of 1000.
    EXPECT_FALSE(parse_json(std::string(1000, '[') + std::string(1000, ']')).ok);
}

}  // namespace
