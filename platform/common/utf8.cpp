// UTF-8 by hand rather than with OS calls, so the exact rules are the same
// on every platform and can be unit-tested on Linux.
#include "platform/utf8.hpp"

namespace platform::utf8 {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

Step decode_step(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return Step{lead, 1, true};

    // Number of continuation bytes and the allowed range of the first one
    // (the narrower ranges exclude overlong forms, surrogates and values
    // above U+10FFFF).
    std::size_t continuations = 0;
    unsigned char first_low = 0x80;
    unsigned char first_high = 0xBF;
    char32_t value = 0;
    if (in_range(lead, 0xC2, 0xDF)) {
        continuations = 1;
        value = lead & 0x1Fu;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        continuations = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0) first_low = 0xA0;
        if (lead == 0xED) first_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        continuations = 3;
        value = lead & 0x07u;
        if (lead == 0xF0) first_low = 0x90;
        if (lead == 0xF4) first_high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5-FF: never valid.
        return Step{0, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t k = 0; k < continuations; ++k) {
        if (pos + length >= bytes.size()) return Step{0, length, false};
        const auto byte = static_cast<unsigned char>(bytes[pos + length]);
        const unsigned char low = k == 0 ? first_low : 0x80;
        const unsigned char high = k == 0 ? first_high : 0xBF;
        if (!in_range(byte, low, high)) return Step{0, length, false};
        value = (value << 6) | (byte & 0x3Fu);
        ++length;
    }
    return Step{value, length, true};
}

std::size_t valid_prefix(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Step step = decode_step(bytes, pos);
        if (!step.valid) break;
        pos += step.length;
    }
    return pos;
}

bool is_valid(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

void append_lossy(std::string& out, std::string_view bytes) {
    // Well-formed runs are copied in one piece; only the invalid subparts
    // are replaced.
    while (!bytes.empty()) {
        const std::size_t good = valid_prefix(bytes);
        out.append(bytes.substr(0, good));
        bytes.remove_prefix(good);
        if (bytes.empty()) break;
        out.append(kReplacementChar);
        bytes.remove_prefix(decode_step(bytes, 0).length);
    }
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy(out, bytes);
    return out;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

std::size_t incomplete_tail(std::string_view bytes) {
    // Walk back over at most three continuation bytes to the lead byte.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        const std::size_t need = sequence_length(b);
        return need > back ? back : 0;
    }
    return 0;
}

}  // namespace platform::utf8
