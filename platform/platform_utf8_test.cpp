// The shared UTF-8 rules: strict validation, one decoding step, lossy
// decoding with one U+FFFD per maximal invalid subpart, encoding, and the
// lead-byte and split-tail helpers.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace utf8 = platform::utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Valid, AcceptsEveryEncodingLengthAndItsBoundaries) {
    const std::vector<std::string> valid = {
        "",
        "plain",
        "a\x01\x7F",
        std::string("a\0b", 3),
        "caf\xC3\xA9",
        "\xC2\x80",          // smallest two-byte character
        "\xDF\xBF",          // largest two-byte character
        "\xE0\xA0\x80",      // smallest three-byte character
        "\xED\x9F\xBF",      // just below the surrogates
        "\xEE\x80\x80",      // just above the surrogates
        "\xEF\xBF\xBF",      // U+FFFF
        "\xE2\x82\xAC",      // euro sign
        "\xF0\x90\x80\x80",  // smallest four-byte character
        "\xF0\x9F\x98\x80",  // emoji
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
    };
    for (const std::string& text : valid) {
        EXPECT_TRUE(utf8::is_valid(text)) << ::testing::PrintToString(text);
        EXPECT_EQ(utf8::valid_prefix(text), text.size()) << ::testing::PrintToString(text);
    }
}

TEST(Utf8Valid, RejectsEveryMalformedSequenceAndFindsTheValidPrefix) {
    struct Case {
        std::string bytes;
        std::size_t prefix;
    };
    const std::vector<Case> cases = {
        {"\x80", 0},              // lone continuation byte
        {"\xC3", 0},              // truncated sequence
        {"\xE2\x82", 0},          // truncated three-byte sequence
        {"\xE2\x82" "A", 0},      // broken off by ASCII
        {"\xC0\xAF", 0},          // overlong slash
        {"\xC1\x81", 0},          // overlong lead
        {"\xE0\x80\x80", 0},      // overlong three-byte form
        {"\xF0\x80\x80\x80", 0},  // overlong four-byte form
        {"\xED\xA0\x80", 0},      // encoded surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},  // lead byte beyond U+10FFFF
        {"ok\xFF", 2},            // byte that never occurs
        {"ok\xFFmore", 2},
        {"a\xff", 1},
        {"a\xC0\xAF", 1},
        {"bad\xC3(name", 3},
        {"\xC3\xA9\xE2\x82", 2},  // a good character, then a truncated one
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(utf8::is_valid(c.bytes)) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8::valid_prefix(c.bytes), c.prefix) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8DecodeStep, ValuesOfCharactersAndLengthsOfMaximalSubparts) {
    struct Case {
        std::string bytes;
        std::size_t pos;
        utf8::Step expected;
    };
    const std::vector<Case> cases = {
        {"A", 0, {U'A', 1, true}},
        {"x\xC3\xA9", 1, {0xE9, 2, true}},
        {"\xE2\x82\xAC", 0, {0x20AC, 3, true}},
        {"\xF0\x9F\x98\x80", 0, {0x1F600, 4, true}},
        {"\xF4\x8F\xBF\xBF", 0, {0x10FFFF, 4, true}},
        {"\x80", 0, {0, 1, false}},               // stray continuation
        {"\xC0\x80", 0, {0, 1, false}},           // C0 never starts a sequence
        {"\xF5\x80\x80\x80", 0, {0, 1, false}},   // nor does F5
        {"\xE2\x82", 0, {0, 2, false}},           // truncated at the end
        {"\xE2\x82" "A", 0, {0, 2, false}},       // broken off
        {"\xF0\x9F\x98", 0, {0, 3, false}},
        {"\xE0\x80\x80", 0, {0, 1, false}},       // E0 needs A0..BF next
        {"\xED\xA0\x80", 0, {0, 1, false}},       // ED needs 80..9F next
        {"\xF0\x8F\xBF\xBF", 0, {0, 1, false}},   // F0 needs 90..BF next
        {"\xF4\x90\x80\x80", 0, {0, 1, false}},   // F4 needs 80..8F next
    };
    for (const Case& c : cases) {
        const utf8::Step got = utf8::decode_step(c.bytes, c.pos);
        EXPECT_EQ(got.valid, c.expected.valid) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(got.length, c.expected.length) << ::testing::PrintToString(c.bytes);
        if (c.expected.valid) {
            EXPECT_EQ(got.code_point, c.expected.code_point) << ::testing::PrintToString(c.bytes);
        }
    }
}

TEST(Utf8Lossy, ValidTextPassesUnchanged) {
    const std::vector<std::string> valid = {
        "",
        "plain",
        "plain \x01\x7F caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
        "\x7f",
        std::string("a\0b", 3),
    };
    for (const std::string& text : valid) {
        EXPECT_EQ(utf8::lossy(text), text) << ::testing::PrintToString(text);
    }
}

TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xFF", R},
        {"\x80", R},                          // lone continuation byte
        {"\x80\x80", R + R},                  // each stray continuation alone
        {"a\x80z", "a" + R + "z"},
        {"\xff\xfe", R + R},
        {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
        {"\xC1\x81", R + R},
        {"\xF5\x80\x80\x80", R + R + R + R},  // past U+10FFFF: the lead is invalid
        {"\xE0\x80\x80", R + R + R},          // E0 needs A0..BF next
        {"\xF0\x80\x80\x80", R + R + R + R},  // overlong four-byte form
        {"\xED\xA0\x80", R + R + R},          // encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\xC3", R},                          // truncated at the end
        {"\xE2\x82", R},                      // truncated three-byte: one replacement
        {"\xF0\x9F\x98", R},                  // truncated four-byte: one replacement
        {"\xE2\x82" "A", R + "A"},            // truncated, then ASCII
        {"\xC3\x28", R + "("},
        {"\xF1\x80\x80\xE1\x80\xC2\x80", R + R + "\xC2\x80"},
        // The example of the Unicode standard (U+FFFD substitution of
        // maximal subparts).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8::lossy(in), out) << ::testing::PrintToString(in);
        std::string appended = "kept";
        utf8::append_lossy(appended, in);
        EXPECT_EQ(appended, "kept" + out) << ::testing::PrintToString(in);
    }
}

TEST(Utf8Append, EncodesEveryLengthSoThatItDecodesBack) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFD, R},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out;
        utf8::append(out, c.code_point);
        EXPECT_EQ(out, c.bytes) << static_cast<std::uint32_t>(c.code_point);
        const utf8::Step back = utf8::decode_step(out, 0);
        EXPECT_TRUE(back.valid);
        EXPECT_EQ(back.length, out.size());
        EXPECT_EQ(back.code_point, c.code_point);
    }
}

TEST(Utf8SequenceLength, FromTheLeadBytesBitPatternAlone) {
    const std::vector<std::pair<unsigned char, std::size_t>> cases = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1},  // ASCII
        {0x80, 1}, {0xBF, 1},             // continuation bytes stand alone
        {0xC0, 2}, {0xC3, 2}, {0xDF, 2},  // C0 and C1 too: no range checks
        {0xE0, 3}, {0xEF, 3},
        {0xF0, 4}, {0xF4, 4}, {0xF7, 4},
        {0xF8, 1}, {0xFF, 1},             // never a lead
    };
    for (const auto& [lead, length] : cases) {
        EXPECT_EQ(utf8::sequence_length(lead), length) << static_cast<int>(lead);
    }
}

TEST(Utf8IncompleteTail, OfTextWrittenInPieces) {
    EXPECT_EQ(utf8::incomplete_tail(""), 0u);
    EXPECT_EQ(utf8::incomplete_tail("abc"), 0u);
    EXPECT_EQ(utf8::incomplete_tail("a\xE2"), 1u);             // first of three
    EXPECT_EQ(utf8::incomplete_tail("a\xE2\x82"), 2u);         // two of three
    EXPECT_EQ(utf8::incomplete_tail("a\xE2\x82\xAC"), 0u);     // complete
    EXPECT_EQ(utf8::incomplete_tail("\xF0\x9F\x98"), 3u);      // three of four
    EXPECT_EQ(utf8::incomplete_tail("\xF0\x9F\x98\x80"), 0u);  // complete
    EXPECT_EQ(utf8::incomplete_tail("a\x80"), 0u);             // stray continuation: nothing to wait for
    EXPECT_EQ(utf8::incomplete_tail("\xC3\xBC\xC3"), 1u);
    EXPECT_EQ(utf8::incomplete_tail("a\xFF"), 0u);             // never a lead: nothing to wait for
}

}  // namespace
