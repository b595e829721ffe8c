// Building texts from pieces in one call: the command line, the formatters,
// the terminals and the console assemble many short texts (messages,
// report lines, documents) on cold paths, and a chain of `+` on std::string
// makes a temporary, an allocation and a clean-up path at every step.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace runner {

// The pieces one after another.
std::string joined(std::initializer_list<std::string_view> pieces);

// Appends the pieces to `out`, one after another. No piece may view `out`
// itself (its room is made before the first piece is copied).
void append_joined(std::string& out, std::initializer_list<std::string_view> pieces);

// The decimal digits of an unsigned number, as std::to_string writes them,
// held in the object itself: a piece for joined() that needs no string of
// its own. Use it within the expression that makes it.
class DecimalDigits {
public:
    explicit DecimalDigits(std::uint64_t value);
    operator std::string_view() const { return {digits_ + start_, sizeof digits_ - start_}; }

private:
    char digits_[20];
    unsigned char start_;
};

}  // namespace runner
