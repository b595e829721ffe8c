// The hash behind the seeded shuffle of the start order.
//
// SipHash with a configurable number of rounds, used as SipHash-1-3 (one
// compression round per 8-byte block, three finalisation rounds) with the
// all-zero 128-bit key, and the name-list hash that ties a shuffle to the
// names of the selected tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "runner/model.hpp"

namespace runner {

// SipHash-c-d of `bytes` under the key (k0, k1); k0 holds key bytes 0..7 and
// k1 bytes 8..15, each read least significant byte first.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                      int finalization_rounds);

// SipHash-1-3 with the all-zero key.
std::uint64_t siphash13(std::string_view bytes);

// Appends `value` as 8 bytes, least significant first.
void append_u64_le(std::string& out, std::uint64_t value);

// The byte string the name-list hash is taken over: the entry count, then
// for every name its form number, its UTF-8 bytes, one 0xFF byte and, for
// the Aligned form only, its padding number (integers as 8 little-endian
// bytes).
std::string name_list_bytes(const std::vector<CaseName>& names);

// SipHash-1-3 of name_list_bytes.
std::uint64_t name_list_hash(const std::vector<CaseName>& names);
std::uint64_t name_list_hash(const std::vector<std::pair<TestNumber, TestCase>>& entries);

// One step of the shuffle state: SipHash-1-3 of `state` then `names_hash`.
std::uint64_t next_shuffle_state(std::uint64_t state, std::uint64_t names_hash);

}  // namespace runner
