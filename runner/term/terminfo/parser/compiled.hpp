// Compiled terminal descriptions: the binary terminfo format (term(5)), in
// its classic form with 16-bit numbers (magic octal 0432) and its extended
// form with 32-bit numbers (magic octal 01036).
//
// A compiled file holds a header of six little-endian 16-bit fields, the
// terminal's names, then the boolean, number and string capabilities by
// position. The position selects the capability's name from fixed tables in
// the standard capability order; the tables live in compiled.cpp and are
// exposed here so that tests can pin them.
//
// The parser treats its input as untrusted: every size comes from a signed
// 16-bit field and is checked against the tables before anything is read,
// so no parse allocates more than about 64 KiB, and every string offset is
// checked against the string table before it is followed. Problems are
// returned as text, never raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/io.hpp"
#include "term/text_result.hpp"

namespace runner::term {

// What a terminal can do, from its compiled description.
struct TerminalDescription {
    // The names from the names section, split at each '|'.
    std::vector<std::string> names;
    // Boolean capabilities that are set (always mapped to true).
    std::map<std::string, bool, std::less<>> flags;
    // Numeric capabilities that are present.
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    // String capabilities that are present; a cancelled one is empty.
    std::map<std::string, std::string, std::less<>> strings;

    bool operator==(const TerminalDescription&) const = default;
};

// A readable byte stream.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads up to `size` bytes into `buffer`; 0 means the end of the stream.
    virtual IoResult<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A stream over bytes held in memory (the bytes must outlive the stream).
class MemoryByteStream final : public ByteStream {
public:
    explicit MemoryByteStream(std::string_view bytes) : bytes_(bytes) {}
    IoResult<std::size_t> read(char* buffer, std::size_t size) override;

private:
    std::string_view bytes_;
};

// Magic numbers of the two layouts.
inline constexpr std::uint16_t kMagic16BitNumbers = 0432;   // 0x011A
inline constexpr std::uint16_t kMagic32BitNumbers = 01036;  // 0x021E

// The parser reads its stream through a buffer of this many bytes.
inline constexpr std::size_t kParseBufferSize = 8192;

// Text of a read that meets the end of the stream too early.
inline constexpr std::string_view kUnexpectedEndText = "unexpected end of file";

// Sizes of the capability name tables.
inline constexpr std::size_t kBooleanCapabilityCount = 44;
inline constexpr std::size_t kNumberCapabilityCount = 39;
inline constexpr std::size_t kStringCapabilityCount = 414;

// The capability name tables, in the standard capability order. In the
// string short-name table, "_" marks a position that is stored under its long
// name instead.
std::span<const std::string_view> boolean_capability_names();
std::span<const std::string_view> number_capability_names();
std::span<const std::string_view> string_capability_short_names();
std::span<const std::string_view> string_capability_long_names();

// The key under which the string capability at `position` is stored: the
// short name, or the long name where the short table holds "_".
// `position` must be below kStringCapabilityCount.
std::string_view string_capability_key(std::size_t position);

// Parses one compiled description. Failure messages:
//   "invalid magic number, found {octal}"
//   "incompatible file: length fields must be  >= -1"
//   "incompatible file: names field must be at least 1 byte wide"
//   "incompatible file: more booleans than expected"
//   "incompatible file: more numbers than expected"
//   "incompatible file: more string offsets than expected"
//   "input not utf-8"
//   "incompatible file: missing null terminator for names section"
//   "invalid file: missing NUL in string_table"
//   kUnexpectedEndText, or the diagnostic of the stream's own read error.
// Anything after the string table (the extended section) is not read.
TextResult<TerminalDescription> parse_description(ByteStream& stream);

}  // namespace runner::term
