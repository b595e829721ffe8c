// Expansion of parameterized capability strings (the "%" language of
// terminfo(5)): "\x1b[3%p1%dm" with the parameter 1 gives "\x1b[31m".
//
// The expander reads the capability one byte at a time, keeps a stack of
// signed 32-bit integers, and stops at the first error with its message; no
// partial output is returned then. A capability that ends in the middle of
// an escape ("%" or "%{12") is not an error: the output so far is returned.
//
// Operators and their results:
//   %%            a literal "%"
//   %c            pops v, appends its low 8 bits as one byte (0 gives 0x80)
//   %p1..%p9      pushes a parameter (slots beyond the caller's are 0)
//   %Px / %gx     pops into / pushes a variable: A-Z static, a-z dynamic
//   %'c'          pushes the byte's value;  %{nn} pushes a decimal constant
//   %l            always an error: the stack holds only numbers
//   %+ %- %* %/ %m %& %| %^   arithmetic and bitwise operators (wrapping)
//   %= %< %>      comparisons;  %A %O  logical and/or (a value > 0 is true)
//   %! %~         logical not (0 or negative gives 1) and bitwise complement
//   %i            adds 1 to parameters 1 and 2
//   %d %o %x %X %s, and %[flags][width][.precision]conv after ":", "#",
//                 " ", "." or a digit: formatted output (format_number)
//   %? %t %e %;   if / then / else / end, nested to any depth
//
// Choices where the terminfo language leaves the result open, made so that
// no capability can stop or exhaust the program:
//   * x %/ 0 and x %m 0 push 0.
//   * INT32_MIN %/ -1 pushes INT32_MIN (the quotient wraps) and
//     INT32_MIN %m -1 pushes 0.
//   * A width or precision above kMaxFormatPadding (65 535) is treated as
//     kMaxFormatPadding, so one conversion never produces more than about
//     64 KiB and the output stays proportional to the capability's length.
//     Parsing a width or precision that overflows the machine word is still
//     an error ("format width overflow", "format precision overflow").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "term/text_result.hpp"

namespace runner::term {

// The static (A-Z) and dynamic (a-z) variables of an expansion.
struct CapabilityVariables {
    std::array<std::int32_t, 26> static_vars{};
    std::array<std::int32_t, 26> dynamic_vars{};
};

// Flags of one "%:..." style conversion.
struct FormatFlags {
    std::size_t width = 0;
    std::size_t precision = 0;
    bool alternate = false;  // '#'
    bool left = false;       // '-'
    bool sign = false;       // '+'
    bool space = false;      // ' '
};

// Largest width or precision a conversion honours (see above).
inline constexpr std::size_t kMaxFormatPadding = 65535;

// Expands `capability` with up to nine parameters (extra ones are ignored;
// missing ones read as 0). Error messages:
//   "stack is empty", "a non-str was used with %l",
//   "unrecognized format option {c}", "bad param number",
//   "bad variable name in %P", "bad variable name in %g",
//   "malformed character constant", "int constant too large",
//   "bad int constant", "format width overflow", "format precision overflow",
//   "invalid format specifier", "non-number on stack with %s".
TextResult<std::string> expand_capability(std::string_view capability, std::span<const std::int32_t> parameters,
                                          CapabilityVariables& variables);

// Formats one number. `conversion` is one of d, o, x, X (s is the error
// "non-number on stack with %s"; any other byte is "invalid format specifier").
TextResult<std::string> format_number(std::int32_t value, char conversion, const FormatFlags& flags);

}  // namespace runner::term
