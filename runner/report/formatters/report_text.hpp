// The shortest round-trip text of a double, shared by the machine-readable
// formatters. (Lossy UTF-8 decoding lives in platform/utf8.hpp.)
#pragma once

#include <optional>
#include <string>

namespace runner {

// The shortest decimal text that reads back as the same double, written in
// plain positional notation: no exponent, no fractional part when the value
// is whole ("2", "0.5", "0.00125", "1000000000000000000000"), a leading "-"
// for negative values including negative zero. std::nullopt for NaN and the
// infinities, which have no such text; each caller decides what to write.
std::optional<std::string> shortest_positional(double value);

}  // namespace runner
