#include "report/formatters/report_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace runner {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return Utf8Step{lead, 1, true};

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
        return Utf8Step{0, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t k = 0; k < continuations; ++k) {
        if (pos + length >= bytes.size()) return Utf8Step{0, length, false};
        const auto byte = static_cast<unsigned char>(bytes[pos + length]);
        const unsigned char low = k == 0 ? first_low : 0x80;
        const unsigned char high = k == 0 ? first_high : 0xBF;
        if (!in_range(byte, low, high)) return Utf8Step{0, length, false};
        value = (value << 6) | (byte & 0x3Fu);
        ++length;
    }
    return Utf8Step{value, length, true};
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8_step(bytes, pos);
        if (step.valid) {
            pos += step.length;
            continue;
        }
        out.append(bytes.substr(run_start, pos - run_start));
        out.append(kReplacementChar);
        pos += step.length;
        run_start = pos;
    }
    out.append(bytes.substr(run_start));
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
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

std::optional<std::string> shortest_positional(double value) {
    if (!std::isfinite(value)) return std::nullopt;

    // The scientific form of the shortest round-trip text gives the
    // significant digits and the decimal exponent without any rounding
    // decisions of our own: "d[.ddd]e±XX".
    char buffer[64];
    const std::to_chars_result res =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(res.ptr - buffer));

    std::string out;
    std::size_t i = 0;
    if (i < sci.size() && sci[i] == '-') {
        out.push_back('-');
        ++i;
    }
    std::string digits;
    while (i < sci.size() && sci[i] != 'e') {
        if (sci[i] != '.') digits.push_back(sci[i]);
        ++i;
    }
    int exponent = 0;
    if (i < sci.size()) {
        ++i;  // 'e'
        const bool negative = i < sci.size() && sci[i] == '-';
        if (i < sci.size() && (sci[i] == '-' || sci[i] == '+')) ++i;
        std::from_chars(sci.data() + i, sci.data() + sci.size(), exponent);
        if (negative) exponent = -exponent;
    }

    // The value is d1.d2...dn x 10^exponent. Trailing zeros of the digits
    // cannot occur in a shortest form except for the single digit "0".
    const auto n = static_cast<int>(digits.size());
    if (exponent >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    } else if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent + 1);
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole, std::string::npos);
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

}  // namespace runner
