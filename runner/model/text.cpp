#include "model/text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace runner {

std::string fixed_decimals(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 integer digits; leave room for the decimals.
    std::array<char, 512> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "NaN";  // cannot happen with this buffer size
    return std::string(buffer.data(), end);
}

}  // namespace runner
