/*
 * Joins string views into one string after reserving the total length once, and writes an unsigned
 * number's decimal digits into a fixed buffer held in the object.
 */
#include "cli/joined.hpp"

namespace runner {

void append_joined(std::string& out, std::initializer_list<std::string_view> pieces) {
    std::size_t size = out.size();
    for (const std::string_view piece : pieces) size += piece.size();
    out.reserve(size);
    for (const std::string_view piece : pieces) out.append(piece);
}

std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    append_joined(out, pieces);
    return out;
}

DecimalDigits::DecimalDigits(std::uint64_t value) : start_(sizeof digits_) {
    // The do-while writes one digit even for 0. The buffer is filled from its last slot backward,
    // and its 20 slots hold all 20 digits of UINT64_MAX.
    do {
        digits_[--start_] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
}

}  // namespace runner
