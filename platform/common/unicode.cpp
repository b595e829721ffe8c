// UTF-8 / UTF-16 conversion. Done by hand rather than with OS calls so the
// exact rules (strict validation, unpaired surrogates rejected) are the same
// on every platform and can be unit-tested on Linux. The UTF-8 side is the
// shared decoder of platform/utf8.hpp.
#include "platform/common/internal.hpp"
#include "platform/utf8.hpp"

namespace platform::detail {

namespace {

void append_utf16(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const utf8::Step step = utf8::decode_step(utf8, i);
        if (!step.valid) return std::nullopt;
        append_utf16(step.code_point, out);
        i += step.length;
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= utf16.size()) return std::nullopt;
            const char16_t lo = utf16[i + 1];
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            utf8::append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view utf8) {
    // One U+FFFD for every byte that is not part of a well-formed sequence
    // (not one per maximal subpart, as the reports do).
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const utf8::Step step = utf8::decode_step(utf8, i);
        if (step.valid) {
            append_utf16(step.code_point, out);
            i += step.length;
        } else {
            out += u'\uFFFD';
            i += 1;
        }
    }
    return out;
}

}  // namespace platform::detail
