/*
 * Tests the compiled terminfo parser against the capability name tables, against byte images built
 * field by field, and against descriptions installed on the machine. FileBuilder lays out header,
 * names, booleans, padding, numbers, offsets and string table in order, and lets a test override
 * any header size so the header can disagree with the data. parse_bytes and parse_error feed those
 * bytes through a MemoryByteStream into parse_description. ChunkedStream and FailingStream replace
 * the memory stream to test buffering and stream errors. Tests on installed files skip themselves
 * when no such file is found.
 */
#include "term/terminfo/parser/compiled.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace runner::term {
namespace {

// ---------------------------------------------------------------------------
// Capability name tables
// ---------------------------------------------------------------------------

TEST(CapabilityTables, SizesAndEnds) {
    const auto booleans = boolean_capability_names();
    const auto numbers = number_capability_names();
    const auto shorts = string_capability_short_names();
    const auto longs = string_capability_long_names();
    // The counts must match the k*CapabilityCount constants, because the parser maps each position
    // to the name at that index; a shorter table would leave positions with no name.
    ASSERT_EQ(booleans.size(), 44u);
    ASSERT_EQ(numbers.size(), 39u);
    ASSERT_EQ(shorts.size(), 414u);
    ASSERT_EQ(longs.size(), 414u);

    EXPECT_EQ(booleans[0], "bw");
    EXPECT_EQ(booleans[1], "am");
    EXPECT_EQ(booleans[2], "xsb");
    EXPECT_EQ(booleans[42], "OTpt");
    EXPECT_EQ(booleans[43], "OTxr");
    EXPECT_EQ(numbers[0], "cols");
    EXPECT_EQ(numbers[1], "it");
    EXPECT_EQ(numbers[2], "lines");
    EXPECT_EQ(numbers[13], "colors");
    EXPECT_EQ(numbers[37], "OTdT");
    EXPECT_EQ(numbers[38], "OTkn");
    EXPECT_EQ(shorts[0], "cbt");
    EXPECT_EQ(shorts[2], "cr");
    EXPECT_EQ(shorts[3], "csr");
    EXPECT_EQ(shorts[411], "meml");
    EXPECT_EQ(shorts[412], "memu");
    EXPECT_EQ(shorts[413], "box1");
    EXPECT_EQ(longs[0], "back_tab");
    EXPECT_EQ(longs[1], "bell");
    EXPECT_EQ(longs[2], "carriage_return");
    EXPECT_EQ(longs[411], "memory_lock");
    EXPECT_EQ(longs[412], "memory_unlock");
    EXPECT_EQ(longs[413], "box_chars_1");
}

// These positions are the colour and attribute strings that the rest of the runner is most likely
// to look up by key.
TEST(CapabilityTables, ColourCapabilityPositions) {
    const auto shorts = string_capability_short_names();
    EXPECT_EQ(shorts[39], "sgr0");
    EXPECT_EQ(shorts[131], "sgr");
    EXPECT_EQ(shorts[297], "op");
    EXPECT_EQ(shorts[359], "setaf");
    EXPECT_EQ(shorts[360], "setab");
}

TEST(CapabilityTables, PositionsWithoutShortNameAreExactlyTheListedOnes) {
    // Twenty-five single positions plus the ranges added below (14 + 11 + 5 + 59 + 10 = 99
    // positions) give the 124 asserted after sorting.
    std::vector<std::size_t> expected = {1, 6, 7, 59, 60, 77, 78, 80, 84, 85, 87, 102, 103, 120, 132, 134,
                                         155, 158, 164, 191, 192, 200, 279, 282, 283};
    const auto add_range = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i <= to; ++i) expected.push_back(i);
    };
    add_range(62, 75);
    add_range(90, 100);
    add_range(139, 143);
    add_range(216, 274);
    add_range(287, 296);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 124u);

    std::vector<std::size_t> actual;
    const auto shorts = string_capability_short_names();
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        if (shorts[i] == "_") actual.push_back(i);
    }
    EXPECT_EQ(actual, expected);
}

TEST(CapabilityTables, KeyIsLongNameWhereShortNameIsMissing) {
    // Position 1 has "_" in the short table, so its key is the long name "bell" and not a short
    // name.
    EXPECT_EQ(string_capability_key(1), "bell");
    EXPECT_EQ(string_capability_key(6), "clr_eol");
    EXPECT_EQ(string_capability_key(7), "clr_eos");
    EXPECT_EQ(string_capability_key(216), "key_f11");
    EXPECT_EQ(string_capability_key(296), "user9");
    EXPECT_EQ(string_capability_key(0), "cbt");
    EXPECT_EQ(string_capability_key(359), "setaf");
    // Every key is unique, so no capability can hide another.
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < kStringCapabilityCount; ++i) keys.push_back(string_capability_key(i));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(CapabilityTables, EveryKeyIsTheShortNameElseTheLongName) {
    const auto shorts = string_capability_short_names();
    const auto longs = string_capability_long_names();
    for (std::size_t i = 0; i < kStringCapabilityCount; ++i) {
        EXPECT_EQ(string_capability_key(i), shorts[i] == "_" ? longs[i] : shorts[i]) << "position " << i;
    }
}

// ---------------------------------------------------------------------------
// Hand-made compiled files
// ---------------------------------------------------------------------------

// Builds a compiled description byte by byte. The header sizes follow the
// sections unless overridden, so a test can make the header lie.
struct FileBuilder {
    // Defaults to the classic layout; with kMagic32BitNumbers each number is written as four bytes
    // instead of two.
    std::uint16_t magic = kMagic16BitNumbers;
    std::string names = "test|Test terminal";
    bool names_nul = true;
    std::vector<std::uint8_t> booleans;
    // When left empty, the parity of names-plus-NUL plus booleans decides the byte; true or false
    // forces it, so a test can write a stray byte or leave one out.
    std::optional<bool> padding;  // default: as the layout demands
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint16_t> offsets;
    std::string table;
    std::string trailer;  // bytes after the string table
    // One override per header size after the magic (names, booleans, numbers, offsets, table); an
    // empty entry means the size of the matching member. Signed 16-bit so that -1 and other
    // negative sizes can be written.
    std::array<std::optional<std::int16_t>, 5> header{};

    // Writes low byte then high byte, the little-endian order of every header field and number.
    static void put16(std::string& out, std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }

    std::string bytes() const {
        std::string out;
        put16(out, magic);
        // Names size counts the terminating NUL, so "test|Test terminal" (18 characters) gives 19
        // even when names_nul is false.
        const std::int16_t sizes[5] = {
            header[0].value_or(static_cast<std::int16_t>(names.size() + 1)),
            header[1].value_or(static_cast<std::int16_t>(booleans.size())),
            header[2].value_or(static_cast<std::int16_t>(numbers.size())),
            header[3].value_or(static_cast<std::int16_t>(offsets.size())),
            header[4].value_or(static_cast<std::int16_t>(table.size())),
        };
        for (std::int16_t s : sizes) put16(out, static_cast<std::uint16_t>(s));
        out += names;
        if (names_nul) out.push_back('\0');
        for (std::uint8_t b : booleans) out.push_back(static_cast<char>(b));
        // Padding keeps the numbers on an even offset: the default file has 19 name bytes plus 2
        // booleans, 21, so one filler byte is written.
        if (padding.value_or((names.size() + 1 + booleans.size()) % 2 == 1)) out.push_back('\x55');
        for (std::uint32_t n : numbers) {
            put16(out, static_cast<std::uint16_t>(n & 0xFFFF));
            // Numbers are split into a low and a high 16-bit half; in the classic layout the high
            // half is dropped, so values above 0xFFFF cannot be written there.
            if (magic == kMagic32BitNumbers) put16(out, static_cast<std::uint16_t>(n >> 16));
        }
        for (std::uint16_t o : offsets) put16(out, o);
        out += table;
        out += trailer;
        return out;
    }
};

TextResult<TerminalDescription> parse_bytes(const std::string& bytes) {
    MemoryByteStream stream(bytes);
    return parse_description(stream);
}

std::string parse_error(const std::string& bytes) {
    auto result = parse_bytes(bytes);
    // A placeholder on success lets an error test fail with a readable mismatch instead of an
    // empty message.
    if (result) return "<parsed>";
    return result.error();
}

// A description with a colour number and the three colour strings.
FileBuilder colour_file() {
    FileBuilder f;
    f.booleans = {0, 1};                 // am
    f.numbers.assign(14, 0xFFFF);        // up to colors
    f.numbers[0] = 80;                   // cols
    f.numbers[13] = 8;                   // colors
    // Offsets stop at index 360, so the header's offset count is 361 and positions 361 to 413 are
    // not in the file at all.
    f.offsets.assign(361, 0xFFFF);       // up to setab
    // Four strings laid out back to back with their NULs: sgr0 at 0 (4 bytes), bell at 4 (2
    // bytes), setaf at 6 (10 bytes), setab at 16 (10 bytes), 26 in all.
    f.table = std::string("\x1b[m\0\a\0\x1b[3%p1%dm\0\x1b[4%p1%dm\0", 26);
    f.offsets[39] = 0;                   // sgr0
    f.offsets[1] = 4;                    // bell
    f.offsets[359] = 6;                  // setaf
    f.offsets[360] = 16;                 // setab
    return f;
}

TEST(ParseDescription, HandMadeFileRoundTrips) {
    auto result = parse_bytes(colour_file().bytes());
    ASSERT_TRUE(result) << result.error();
    const TerminalDescription& d = result.value();
    EXPECT_EQ(d.names, (std::vector<std::string>{"test", "Test terminal"}));
    EXPECT_EQ(d.flags.size(), 1u);
    EXPECT_TRUE(d.flags.count("am"));
    EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"cols", 80}, {"colors", 8}}));
    EXPECT_EQ(d.strings.size(), 4u);
    EXPECT_EQ(d.strings.at("sgr0"), "\x1b[m");
    EXPECT_EQ(d.strings.at("bell"), "\a");
    // "bel" is the common short name for bell, but the short table holds "_" at position 1, so the
    // value is stored only under "bell".
    EXPECT_FALSE(d.strings.count("bel"));
    EXPECT_EQ(d.strings.at("setaf"), "\x1b[3%p1%dm");
    EXPECT_EQ(d.strings.at("setab"), "\x1b[4%p1%dm");
}

TEST(ParseDescription, ErrorMessages) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the colour file and changes one thing, so only that
    // change can cause the failure.
    const auto with = [](auto change) {
        FileBuilder f = colour_file();
        change(f);
        return f.bytes();
    };
    // The magic is reported in octal: 0x1234 is 4660, which is 11064 in base 8.
    cases.push_back({"unknown magic", with([](FileBuilder& f) { f.magic = 0x1234; }),
                     "invalid magic number, found 11064"});
    // The classic magic 0x011A with its bytes swapped is 0x1A01, that is 6657, or 15001 in octal;
    // only little-endian is accepted.
    cases.push_back({"byte-swapped magic", with([](FileBuilder& f) { f.magic = 0x1A01; }),
                     "invalid magic number, found 15001"});
    for (std::size_t field = 0; field < 5; ++field) {
        cases.push_back({"size -2", with([field](FileBuilder& f) { f.header[field] = -2; }),
                         "incompatible file: length fields must be  >= -1"});
        cases.push_back({"size -32768", with([field](FileBuilder& f) { f.header[field] = -32768; }),
                         "incompatible file: length fields must be  >= -1"});
    }
    cases.push_back({"names size 0", with([](FileBuilder& f) { f.header[0] = 0; }),
                     "incompatible file: names field must be at least 1 byte wide"});
    // -1 passes the length check but names still need at least their NUL byte, so it fails the
    // minimum instead.
    cases.push_back({"names size -1", with([](FileBuilder& f) { f.header[0] = -1; }),
                     "incompatible file: names field must be at least 1 byte wide"});
    cases.push_back({"45 booleans", with([](FileBuilder& f) { f.header[1] = 45; }),
                     "incompatible file: more booleans than expected"});
    cases.push_back({"40 numbers", with([](FileBuilder& f) { f.header[2] = 40; }),
                     "incompatible file: more numbers than expected"});
    cases.push_back({"415 strings", with([](FileBuilder& f) { f.header[3] = 415; }),
                     "incompatible file: more string offsets than expected"});
    // 32767 is the largest signed 16-bit size; it must be rejected by the table bound before any
    // offsets are read.
    cases.push_back({"32767 strings", with([](FileBuilder& f) { f.header[3] = 32767; }),
                     "incompatible file: more string offsets than expected"});
    cases.push_back({"names not UTF-8", with([](FileBuilder& f) { f.names = "bad\xC3(name"; }), "input not utf-8"});
    // 0xC0 0xAF is an overlong encoding of '/', which a strict UTF-8 check rejects even though it
    // has the right shape.
    cases.push_back({"names with overlong UTF-8", with([](FileBuilder& f) { f.names = "a\xC0\xAF"; }),
                     "input not utf-8"});
    cases.push_back({"names with a surrogate", with([](FileBuilder& f) { f.names = "a\xED\xA0\x80"; }),
                     "input not utf-8"});
    cases.push_back({"names without their NUL",
                     with([](FileBuilder& f) {
                         // The header still says 19 name bytes, so the parser takes the first
                         // boolean byte (1) as the last names byte and finds no NUL there.
                         f.names_nul = false;
                         f.booleans = {1, 1};
                     }),
                     "incompatible file: missing null terminator for names section"});
    cases.push_back({"offset past the table", with([](FileBuilder& f) { f.offsets[359] = 200; }),
                     "invalid file: missing NUL in string_table"});
    cases.push_back({"offset at the table's end",
                     with([](FileBuilder& f) { f.offsets[359] = static_cast<std::uint16_t>(f.table.size()); }),
                     "invalid file: missing NUL in string_table"});
    // 0xFFFD is neither of the absent or cancelled markers, so it is followed as an offset and
    // lands far beyond the 26-byte table.
    cases.push_back({"offset 0xFFFD", with([](FileBuilder& f) { f.offsets[359] = 0xFFFD; }),
                     "invalid file: missing NUL in string_table"});
    cases.push_back({"last string without NUL",
                     with([](FileBuilder& f) { f.table.back() = 'm'; }),
                     "invalid file: missing NUL in string_table"});
    // Shrinking the table to 20 bytes cuts setab, which starts at 16, before its NUL at 25.
    cases.push_back({"table size shorter than the strings",
                     with([](FileBuilder& f) { f.header[4] = 20; f.table.resize(20); }),
                     "invalid file: missing NUL in string_table"});
    cases.push_back({"empty stream", "", std::string(kUnexpectedEndText)});
    // 0x1A is only the first byte of the classic magic, so the parser runs out while reading the
    // first header field.
    cases.push_back({"one byte", "\x1a", std::string(kUnexpectedEndText)});

    for (const Case& c : cases) {
        EXPECT_EQ(parse_error(c.bytes), c.message) << c.what;
    }
}

TEST(ParseDescription, MagicIsCheckedBeforeAnythingElse) {
    FileBuilder f = colour_file();
    f.magic = 0;
    // -5 would fail the length check, yet the magic error comes first, so the magic is read and
    // checked before the sizes.
    f.header[0] = -5;
    EXPECT_EQ(parse_error(f.bytes()), "invalid magic number, found 0");
}

TEST(ParseDescription, SizesAreCheckedInHeaderOrder) {
    FileBuilder f = colour_file();
    // Shows that every size is range-checked before the names minimum is applied, whatever field
    // the bad value is in.
    f.header[0] = 0;   // names too small: checked only after all five sizes are read
    f.header[4] = -2;  // bad length field
    EXPECT_EQ(parse_error(f.bytes()), "incompatible file: length fields must be  >= -1");
}

TEST(ParseDescription, EveryTruncationFailsCleanly) {
    const std::string whole = colour_file().bytes();
    ASSERT_TRUE(parse_bytes(whole));
    // Cuts at every length, including inside the header and inside the string table; cutting
    // inside the table must give the end-of-file text and not a missing-NUL error, so the table is
    // read whole before offsets are followed.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_EQ(parse_error(whole.substr(0, length)), kUnexpectedEndText) << "length " << length;
    }
}

TEST(ParseDescription, LyingSizesFailCleanly) {
    // Sizes far beyond the data: the reader hits the end of the stream.
    for (std::size_t field : {0u, 4u}) {
        FileBuilder f = colour_file();
        // 32767 passes the size checks for names and the table, which have no table bound, so the
        // failure comes from the stream ending.
        f.header[field] = 32767;
        EXPECT_EQ(parse_error(f.bytes()), kUnexpectedEndText) << "field " << field;
    }
}

TEST(ParseDescription, MinusOneCountsAsZero) {
    // Names keep their real size; the other four sizes are -1 while the builder writes no bytes
    // for those sections.
    FileBuilder f;
    f.header[1] = -1;
    f.header[2] = -1;
    f.header[3] = -1;
    f.header[4] = -1;
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().flags.empty());
    EXPECT_TRUE(result.value().numbers.empty());
    EXPECT_TRUE(result.value().strings.empty());
}

TEST(ParseDescription, NamesOfOneByteGiveOneEmptyName) {
    FileBuilder f;
    f.names = "";
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    // The only names byte is the NUL, and splitting an empty string still yields one piece.
    EXPECT_EQ(result.value().names, std::vector<std::string>{""});
}

TEST(ParseDescription, NamesKeepEmptyPiecesAndUtf8) {
    FileBuilder f;
    f.names = "a||caf\xC3\xA9|";
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().names, (std::vector<std::string>{"a", "", "caf\xC3\xA9", ""}));
}

TEST(ParseDescription, OnlyTheValueOneSetsABoolean) {
    FileBuilder f;
    // Position 0 is bw and position 4 is xenl; values 2 and 0xFF are neither 0 nor 1 and set
    // nothing.
    f.booleans = {1, 2, 0xFF, 0, 1};
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().flags.size(), 2u);
    EXPECT_TRUE(result.value().flags.count("bw"));
    EXPECT_TRUE(result.value().flags.count("xenl"));
}

TEST(ParseDescription, PaddingByteOnlyWhenNamesAndBooleansAreOdd) {
    // names "ab" (3 bytes with NUL) + 2 booleans = 5: one padding byte.
    FileBuilder odd;
    odd.names = "ab";
    odd.booleans = {1, 1};
    odd.numbers = {0x0102, 0x0304};
    auto odd_result = parse_bytes(odd.bytes());
    ASSERT_TRUE(odd_result) << odd_result.error();
    EXPECT_EQ(odd_result.value().numbers.at("cols"), 0x0102u);
    EXPECT_EQ(odd_result.value().numbers.at("it"), 0x0304u);

    // names "abc" (4 bytes) + 2 booleans = 6: no padding.
    FileBuilder even = odd;
    even.names = "abc";
    auto even_result = parse_bytes(even.bytes());
    ASSERT_TRUE(even_result) << even_result.error();
    EXPECT_EQ(even_result.value().numbers.at("cols"), 0x0102u);
    EXPECT_EQ(even_result.value().numbers.at("it"), 0x0304u);

    // An even layout with a stray byte reads shifted numbers.
    FileBuilder stray = even;
    // The stray 0x55 shifts every number by one byte: cols is read from bytes 0x55 0x02 as 0x0255
    // and it from 0x01 0x04 as 0x0401, yet the parse still succeeds.
    stray.padding = true;
    auto stray_result = parse_bytes(stray.bytes());
    ASSERT_TRUE(stray_result) << stray_result.error();
    EXPECT_NE(stray_result.value().numbers.at("cols"), 0x0102u);
}

TEST(ParseDescription, SixteenBitNumbers) {
    FileBuilder f;
    f.numbers.assign(39, 0xFFFF);
    f.numbers[13] = 0xFFFF;  // colors absent
    // In the classic layout only 0xFFFF drops an entry; 0xFFFE is stored as a number like any
    // other.
    f.numbers[0] = 0xFFFE;   // other values are kept as they are
    f.numbers[38] = 7;
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result.value().numbers.count("colors"));
    EXPECT_EQ(result.value().numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"cols", 0xFFFE}, {"OTkn", 7}}));
}

TEST(ParseDescription, ThirtyTwoBitNumbers) {
    FileBuilder f;
    f.magic = kMagic32BitNumbers;
    // Positions are cols, it, lines and lm; 65535 is a real value in this layout, while 0xFFFFFFFF
    // marks it as absent.
    f.numbers = {65535, 0xFFFFFFFFu, 0x10000, 0x12345678};
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().numbers,
              (std::map<std::string, std::uint32_t, std::less<>>{{"cols", 65535}, {"lines", 0x10000}, {"lm", 0x12345678}}));
}

TEST(ParseDescription, AbsentAndCancelledStrings) {
    FileBuilder f;
    // Position 0 (cbt) and 3 (csr) are absent, 1 (bell) is cancelled and kept as an empty string,
    // 2 (cr) and 4 (tbc) point into the table.
    f.offsets = {0xFFFF, 0xFFFE, 0, 0xFFFF, 2};
    f.table = std::string("x\0yz\0", 5);
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    const auto& strings = result.value().strings;
    EXPECT_EQ(strings.size(), 3u);
    EXPECT_FALSE(strings.count("cbt"));
    ASSERT_TRUE(strings.count("bell"));
    EXPECT_EQ(strings.at("bell"), "");
    EXPECT_EQ(strings.at("cr"), "x");
    EXPECT_FALSE(strings.count("csr"));
    EXPECT_EQ(strings.at("tbc"), "yz");
}

TEST(ParseDescription, OverlappingStringsShareTheTable) {
    FileBuilder f;
    // Offset 2 points into the middle of "abc", so bell reads from there to the shared NUL and
    // gets "c".
    f.offsets = {0, 2};
    f.table = std::string("abc\0", 4);
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().strings.at("cbt"), "abc");
    EXPECT_EQ(result.value().strings.at("bell"), "c");
}

TEST(ParseDescription, NoOffsetsMeansTheTableIsNotRead) {
    FileBuilder f;
    // With zero offsets no string is ever looked up, so a declared table of 1000 bytes that the
    // stream does not hold causes no end-of-file error.
    f.header[4] = 1000;  // a table that is not there
    auto result = parse_bytes(f.bytes());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().strings.empty());
}

TEST(ParseDescription, ExtendedSectionIsIgnored) {
    FileBuilder f = colour_file();
    // Thirty bytes after the string table; equal results show that the parser stops at the table
    // and never reads them.
    f.trailer = std::string("\x01\x00\x02\x00garbage that is not parsed", 30);
    auto with_trailer = parse_bytes(f.bytes());
    auto without = parse_bytes(colour_file().bytes());
    ASSERT_TRUE(with_trailer);
    ASSERT_TRUE(without);
    EXPECT_EQ(with_trailer.value(), without.value());
}

// Hands out at most `chunk` bytes per read, to cross every buffer boundary.
class ChunkedStream final : public ByteStream {
public:
    ChunkedStream(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    IoResult<std::size_t> read(char* buffer, std::size_t size) override {
        // Counted so the tests can check that the parser asks for whole buffers instead of reading
        // one field at a time.
        ++reads;
        largest_request = std::max(largest_request, size);
        // Takes the smallest of the request, the chunk and what is left, so reads return 0 once
        // the bytes are used up and can end mid-field.
        const std::size_t take = std::min({size, chunk_, bytes_.size()});
        std::copy_n(bytes_.data(), take, buffer);
        bytes_.remove_prefix(take);
        return take;
    }
    std::size_t reads = 0;
    std::size_t largest_request = 0;

private:
    std::string_view bytes_;
    std::size_t chunk_;
};

TEST(ParseDescription, LargeSectionsAcrossBufferBoundaries) {
    FileBuilder f;
    // 12000 name bytes and a 20000-byte table are both larger than kParseBufferSize, so each
    // section spans several buffer fills.
    f.names = std::string(12000, 'n');
    f.offsets.assign(414, 0xFFFF);
    f.table.assign(20000, 'v');
    f.table[9999] = '\0';
    f.table[19999] = '\0';
    f.offsets[0] = 0;
    // Position 413 is box1; its string starts right after the first NUL at 9999, so both strings
    // are 9999 bytes long.
    f.offsets[413] = 10000;
    const std::string bytes = f.bytes();

    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, bytes.size()}) {
        ChunkedStream stream(bytes, chunk);
        auto result = parse_description(stream);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result.value().names, std::vector<std::string>{std::string(12000, 'n')});
        EXPECT_EQ(result.value().strings.at("cbt"), std::string(9999, 'v'));
        EXPECT_EQ(result.value().strings.at("box1"), std::string(9999, 'v'));
        // Whatever the stream hands out per read, each request is a full buffer.
        EXPECT_EQ(stream.largest_request, kParseBufferSize) << "chunk " << chunk;
    }
    // Whole buffers are asked for, not one read per field.
    ChunkedStream whole(bytes, bytes.size());
    ASSERT_TRUE(parse_description(whole));
    // The file is 12 + 12001 + 1 + 828 + 20000 = 32842 bytes, so at most 5 reads are allowed; four
    // full buffers plus one more are needed, so no extra read after the last needed byte is made.
    EXPECT_LE(whole.reads, bytes.size() / kParseBufferSize + 1);
}

class FailingStream final : public ByteStream {
public:
    IoResult<std::size_t> read(char*, std::size_t) override {
        // Every read fails, so the very first header read must pass the stream's error through
        // instead of reporting an early end.
        return platform::Error::custom(platform::ErrorKind::PermissionDenied, "no access");
    }
};

TEST(ParseDescription, StreamErrorIsReturnedAsText) {
    FailingStream stream;
    auto result = parse_description(stream);
    ASSERT_FALSE(result);
    // The text comes from the stream's error diagnostic, which adds the error kind to the message.
    EXPECT_EQ(result.error(), "no access (kind PermissionDenied)");
}

// ---------------------------------------------------------------------------
// Real compiled descriptions installed on this machine
// ---------------------------------------------------------------------------

std::optional<std::string> read_installed(const std::string& name) {
    // Entries sit under a subdirectory named by the first character of the terminal name; the
    // first directory that opens wins, and none found gives nullopt.
    for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
        std::ifstream in(std::string(dir) + "/" + name.substr(0, 1) + "/" + name, std::ios::binary);
        if (!in) continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    return std::nullopt;
}

// Expected values below are those that `infocmp -1 xterm` reports.
TEST(InstalledDescriptions, Xterm) {
    const auto bytes = read_installed("xterm");
    if (!bytes) GTEST_SKIP() << "no compiled xterm description installed";
    // 0x1A is the low byte of the classic magic 0432, so this file uses 16-bit numbers.
    ASSERT_EQ(static_cast<unsigned char>((*bytes)[0]), 0x1Au);  // 16-bit numbers
    auto result = parse_bytes(*bytes);
    ASSERT_TRUE(result) << result.error();
    const TerminalDescription& d = result.value();
    ASSERT_FALSE(d.names.empty());
    EXPECT_EQ(d.names.front(), "xterm");
    EXPECT_EQ(d.names.back(), "xterm terminal emulator (X Window System)");

    std::vector<std::string> flags;
    for (const auto& [name, set] : d.flags) flags.push_back(name);
    // Flag names come out in map order, which compares bytes, so the upper-case "OTbs" sorts
    // before the lower-case names.
    EXPECT_EQ(flags, (std::vector<std::string>{"OTbs", "am", "bce", "km", "mc5i", "mir", "msgr", "npc", "xenl"}));

    EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{
                             {"cols", 80}, {"it", 8}, {"lines", 24}, {"colors", 8}, {"pairs", 64}}));
    EXPECT_EQ(d.strings.at("setaf"), "\x1b[3%p1%dm");
    EXPECT_EQ(d.strings.at("setab"), "\x1b[4%p1%dm");
    EXPECT_EQ(d.strings.at("sgr0"), "\x1b(B\x1b[m");
    EXPECT_EQ(d.strings.at("op"), "\x1b[39;49m");
    EXPECT_EQ(d.strings.at("cup"), "\x1b[%i%p1%d;%p2%dH");
    EXPECT_EQ(d.strings.at("cbt"), "\x1b[Z");
    // Capabilities without a short name in the table are under their long name.
    EXPECT_EQ(d.strings.at("bell"), "\a");
    EXPECT_EQ(d.strings.at("clr_eol"), "\x1b[K");
    EXPECT_EQ(d.strings.at("clr_eos"), "\x1b[J");
    EXPECT_EQ(d.strings.at("key_dc"), "\x1b[3~");
    EXPECT_EQ(d.strings.at("tab"), "\t");
    EXPECT_FALSE(d.strings.count("bel"));
    EXPECT_FALSE(d.strings.count("el"));
    EXPECT_FALSE(d.strings.count("ed"));
}

// Expected values below are those that `infocmp -1 xterm-256color` reports.
TEST(InstalledDescriptions, Xterm256ColorUsesThirtyTwoBitNumbers) {
    const auto bytes = read_installed("xterm-256color");
    if (!bytes) GTEST_SKIP() << "no compiled xterm-256color description installed";
    auto result = parse_bytes(*bytes);
    ASSERT_TRUE(result) << result.error();
    const TerminalDescription& d = result.value();
    EXPECT_EQ(d.names, (std::vector<std::string>{"xterm-256color", "xterm with 256 colors"}));
    EXPECT_EQ(d.numbers.at("colors"), 256u);
    // 65536 does not fit in 16 bits, so reading it checks the four-byte numbers of the extended
    // layout.
    EXPECT_EQ(d.numbers.at("pairs"), 65536u);
    EXPECT_EQ(d.numbers.at("cols"), 80u);
    EXPECT_TRUE(d.flags.count("ccc"));
    EXPECT_EQ(d.strings.at("setaf"), "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m");
    EXPECT_EQ(d.strings.at("setab"), "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m");
    EXPECT_EQ(d.strings.at("sgr0"), "\x1b(B\x1b[m");
    EXPECT_EQ(d.strings.at("op"), "\x1b[39;49m");
}

}  // namespace
}  // namespace runner::term
