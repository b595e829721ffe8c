/*
 * Computes SipHash with chosen round counts and the byte strings the shuffle hashes. A name list
 * is encoded as its count, then each name's form, text, a 0xFF terminator and, for Aligned names,
 * padding; next_shuffle_state hashes state then names hash as 16 bytes. Integers are written and
 * read least significant byte first, so results do not depend on the host's byte order.
 */
#include "cli/shuffle.hpp"

#include "model/model.hpp"

namespace runner {

namespace {

// bits must lie in 1..63, since shifting a 64-bit value by 64 is undefined; callers pass only 13,
// 16, 17, 21 or 32.
constexpr std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    // Each block is XORed into v3 before the rounds and into v0 after them.
    void compress(std::uint64_t block, int rounds) {
        v3 ^= block;
        for (int r = 0; r < rounds; ++r) round();
        v0 ^= block;
    }
};

// Assembles up to 8 bytes, the first one least significant; count 0 gives 0, so an input that is a
// whole number of blocks gets a last block holding only the length byte.
std::uint64_t load_le(const char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

void append_name(std::string& out, const CaseName& name) {
    append_u64_le(out, static_cast<std::uint64_t>(name.form()));
    out += name.text();
    // The terminator keeps neighbouring names apart: "ab","c" and "a","bc" give different bytes,
    // and 0xFF never occurs in valid UTF-8.
    out += '\xFF';
    if (name.form() == CaseName::Form::Aligned) {
        append_u64_le(out, static_cast<std::uint64_t>(name.padding()));
    }
}

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                      int finalization_rounds) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // Rounds down to whole blocks: 15 bytes give one block at offset 0 and 7 trailing bytes.
    const std::size_t full = bytes.size() / 8 * 8;
    for (std::size_t offset = 0; offset < full; offset += 8) {
        s.compress(load_le(bytes.data() + offset, 8), compression_rounds);
    }
    // The last block: the remaining bytes, with the length's low byte on top.
    std::uint64_t last = load_le(bytes.data() + full, bytes.size() - full);
    // Only the length modulo 256 enters: a 300-byte input puts 44 in the top byte.
    last |= static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
    s.compress(last, compression_rounds);

    s.v2 ^= 0xFF;
    for (int r = 0; r < finalization_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) { return siphash(bytes, 0, 0, 1, 3); }

void append_u64_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string name_list_bytes(const std::vector<CaseName>& names) {
    std::string bytes;
    append_u64_le(bytes, names.size());
    for (const CaseName& name : names) append_name(bytes, name);
    return bytes;
}

std::uint64_t name_list_hash(const std::vector<CaseName>& names) { return siphash13(name_list_bytes(names)); }

std::uint64_t name_list_hash(const std::vector<std::pair<TestNumber, TestCase>>& entries) {
    std::string bytes;
    append_u64_le(bytes, entries.size());
    for (const auto& entry : entries) append_name(bytes, entry.second.descriptor.name);
    return siphash13(bytes);
}

std::uint64_t next_shuffle_state(std::uint64_t state, std::uint64_t names_hash) {
    std::string bytes;
    bytes.reserve(16);
    append_u64_le(bytes, state);
    append_u64_le(bytes, names_hash);
    return siphash13(bytes);
}

}  // namespace runner
