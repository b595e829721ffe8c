// Number texts shared by the human-readable reports and the log file.
// (Lossy UTF-8 decoding lives in platform/utf8.hpp.)
#pragma once

#include <string>

namespace runner {

// `value` in fixed-point notation with exactly `decimals` digits after the
// point ("2.50"), independent of the C locale. Infinity and NaN are written
// as "inf", "-inf" and "NaN".
std::string fixed_decimals(double value, int decimals);

}  // namespace runner
