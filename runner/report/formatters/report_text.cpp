#include "report/formatters/report_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace runner {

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
