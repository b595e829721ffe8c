#include "cli/shuffle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace runner {
namespace {

std::string bytes_0_to(std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += static_cast<char>(i);
    return s;
}

// Key bytes 00 01 .. 0f as the two little-endian halves.
constexpr std::uint64_t kPaperK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kPaperK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, TwoFourMatchesThePublishedVectors) {
    // The worked example of the SipHash paper: key 00..0f, message 00..0e.
    EXPECT_EQ(siphash(bytes_0_to(15), kPaperK0, kPaperK1, 2, 4), 0xa129ca6149be45e5ULL);
    // The first entry of the reference vectors: same key, empty message.
    EXPECT_EQ(siphash("", kPaperK0, kPaperK1, 2, 4), 0x726fdb47dd0e0e31ULL);
}

// An independent, deliberately plain rendering of the definition: pad the
// message to whole 8-byte words first (zeros, then the length's low byte as
// the last byte), then run the rounds over the word list.
std::uint64_t reference_siphash13(const std::string& message) {
    std::vector<unsigned char> padded(message.begin(), message.end());
    while (padded.size() % 8 != 7) padded.push_back(0);
    padded.push_back(static_cast<unsigned char>(message.size() % 256));

    std::uint64_t v[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                          0x7465646279746573ULL};
    auto rotate = [](std::uint64_t x, unsigned b) { return (x << b) | (x >> (64 - b)); };
    auto sipround = [&] {
        v[0] += v[1]; v[1] = rotate(v[1], 13); v[1] ^= v[0]; v[0] = rotate(v[0], 32);
        v[2] += v[3]; v[3] = rotate(v[3], 16); v[3] ^= v[2];
        v[0] += v[3]; v[3] = rotate(v[3], 21); v[3] ^= v[0];
        v[2] += v[1]; v[1] = rotate(v[1], 17); v[1] ^= v[2]; v[2] = rotate(v[2], 32);
    };
    for (std::size_t w = 0; w < padded.size(); w += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b) m = (m << 8) | padded[w + static_cast<std::size_t>(b)];
        v[3] ^= m;
        sipround();
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    sipround();
    sipround();
    sipround();
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

TEST(SipHash, OneThreeAgreesWithTheReferenceAcrossBlockBoundaries) {
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string message;
        for (std::size_t i = 0; i < length; ++i) message += static_cast<char>((i * 37 + 11) & 0xFF);
        EXPECT_EQ(siphash13(message), reference_siphash13(message)) << "length " << length;
    }
}

TEST(SipHash, OneThreeOfEightZeroBytes) {
    // The name-list hash of an empty list is the hash of its 8-byte count.
    EXPECT_EQ(siphash13(std::string(8, '\0')), 0xBD60ACB658C79E45ULL);
    EXPECT_EQ(reference_siphash13(std::string(8, '\0')), 0xBD60ACB658C79E45ULL);
}

TEST(NameListHash, BytesFollowTheLayout) {
    const std::vector<CaseName> names = {CaseName::static_name("a"), CaseName::owned("bc"),
                                         realign_name(CaseName::static_name("d"), NameAlign::PadRight)};
    std::string expected;
    expected += std::string("\x03\0\0\0\0\0\0\0", 8);
    expected += std::string("\0\0\0\0\0\0\0\0", 8) + "a\xFF";
    expected += std::string("\x01\0\0\0\0\0\0\0", 8) + "bc\xFF";
    expected += std::string("\x02\0\0\0\0\0\0\0", 8) + "d\xFF" + std::string("\x01\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(name_list_bytes(names), expected);
    EXPECT_EQ(name_list_hash(names), siphash13(expected));
}

TEST(NameListHash, TheSuitesNamesAndTheEmptyList) {
    const std::vector<CaseName> suite = {
        realign_name(CaseName::static_name("message_file_body_accepted"), NameAlign::None),
        realign_name(CaseName::static_name("positional_mangled_body_rejected"), NameAlign::None),
        realign_name(CaseName::static_name("stdin_body_accepted"), NameAlign::None),
    };
    EXPECT_EQ(name_list_hash(suite), 0xCA45F49BFBBA3AB8ULL);
    EXPECT_EQ(name_list_hash(std::vector<CaseName>{}), 0xBD60ACB658C79E45ULL);

    // Form, padding and order all change the hash.
    std::vector<CaseName> owned = suite;
    owned[0] = realign_name(CaseName::owned("message_file_body_accepted"), NameAlign::None);
    EXPECT_EQ(name_list_hash(owned), 0xCA45F49BFBBA3AB8ULL);  // Aligned either way: same bytes
    std::vector<CaseName> plain = suite;
    plain[0] = CaseName::static_name("message_file_body_accepted");
    EXPECT_NE(name_list_hash(plain), 0xCA45F49BFBBA3AB8ULL);
    std::vector<CaseName> padded = suite;
    padded[2] = realign_name(padded[2], NameAlign::PadRight);
    EXPECT_NE(name_list_hash(padded), 0xCA45F49BFBBA3AB8ULL);
    std::vector<CaseName> swapped = suite;
    std::swap(swapped[0], swapped[1]);
    EXPECT_NE(name_list_hash(swapped), 0xCA45F49BFBBA3AB8ULL);
}

TEST(NextShuffleState, HashesStateThenNamesHash) {
    std::string bytes(16, '\0');
    bytes[0] = 0x2A;                       // state 42
    bytes[8] = 0x01, bytes[15] = '\x80';   // names hash 0x8000000000000001
    EXPECT_EQ(next_shuffle_state(42, 0x8000000000000001ULL), siphash13(bytes));
}

}  // namespace
}  // namespace runner
