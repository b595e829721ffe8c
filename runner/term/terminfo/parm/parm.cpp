/*
 * Expands terminfo-style parameterized capability strings by feeding each byte of the capability,
 * in order, to a state machine (Expander) that keeps a stack of signed 32-bit numbers, nine
 * parameter slots and an output buffer. Each handler either acts on its byte and picks the next
 * state, or returns a fixed failure text; expand_capability stops at the first failure and returns
 * only the error, otherwise the accumulated output. Numeric output goes through format_number,
 * which clamps width and precision to kMaxFormatPadding before building digits, signs, prefixes
 * and padding. The A-Z and a-z variables live in the caller's CapabilityVariables, so values
 * stored with %P stay there after the expansion ends.
 */
#include "term/terminfo/parm/parm.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"

namespace runner::term {

namespace {

using Result = TextResult<std::string>;

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The parser's position inside an escape. Text and Percent handle plain bytes and the byte after
// "%"; the next seven states wait for an operand or a terminator; the Skip* pairs scan a
// conditional branch that does not run, and the *Percent variants mean the previous skipped byte
// was "%".
enum class State {
    Text,
    Percent,
    PushParameter,
    SetVariable,
    GetVariable,
    CharacterConstant,
    CharacterClose,
    IntegerConstant,
    FormatSpec,
    SkipToElse,
    SkipToElsePercent,
    SkipToEnd,
    SkipToEndPercent,
};

// Which part of a "%[flags][width][.precision]" spec is being read; it only moves forward: Flags,
// then Width, then Precision.
enum class Phase { Flags, Width, Precision };

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_conversion(unsigned char c) { return c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's'; }

// The byte as the character with that code, in UTF-8.
std::string byte_as_character(unsigned char c) {
    std::string text;
    platform::utf8::append(text, c);
    return text;
}

// value * 10 + digit in a machine word; false when it does not fit.
bool accumulate_digit(std::size_t& value, unsigned char digit) {
    // Overflow check: value*10+d fits only when value <= (max-d)/10; for a 64-bit word and d=5,
    // value may be at most 1844674407370955161.
    const std::size_t d = static_cast<std::size_t>(digit - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - d) / 10) return false;
    value = value * 10 + d;
    return true;
}

// Arithmetic is done on the unsigned bit pattern so that wrapping is defined; for example
// 2147483647 + 1 comes back as -2147483648.
std::int32_t wrap(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
std::uint32_t bits_of(std::int32_t value) { return static_cast<std::uint32_t>(value); }

std::int32_t apply_binary(unsigned char op, std::int32_t x, std::int32_t y) {
    switch (op) {
        case '+': return wrap(bits_of(x) + bits_of(y));
        case '-': return wrap(bits_of(x) - bits_of(y));
        case '*': return wrap(bits_of(x) * bits_of(y));
        case '/':
            if (y == 0) return 0;
            // Two cases are handled before the division because both are undefined in C++: a zero
            // divisor, and INT32_MIN / -1, whose quotient does not fit in 32 bits. Otherwise the
            // quotient truncates toward zero, so -7 / 2 gives -3.
            if (x == kInt32Min && y == -1) return kInt32Min;
            return x / y;
        case 'm':
            if (y == 0) return 0;
            if (x == kInt32Min && y == -1) return 0;
            return x % y;
        case '&': return x & y;
        case '|': return x | y;
        case '^': return x ^ y;
        case '=': return x == y ? 1 : 0;
        case '<': return x < y ? 1 : 0;
        case '>': return x > y ? 1 : 0;
        // Logical and/or count only positive values as true, so -1 %A 1 gives 0.
        case 'A': return (x > 0 && y > 0) ? 1 : 0;
        case 'O': return (x > 0 || y > 0) ? 1 : 0;
        default: return 0;
    }
}

bool is_binary_operator(unsigned char c) {
    switch (c) {
        case '+': case '-': case '*': case '/': case 'm': case '&': case '|': case '^':
        case '=': case '<': case '>': case 'A': case 'O':
            return true;
        default:
            return false;
    }
}

std::string digits_of(std::uint32_t value, std::uint32_t base, bool upper) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // A do-while so that zero still yields one digit, "0". Digits are produced least significant
    // first and reversed afterwards; for example 255 in base 16 yields "ff".
    do {
        digits.push_back(alphabet[value % base]);
        value /= base;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Inserts zeros at `at` until `text` is `length` characters long.
void zero_pad(std::string& text, std::size_t at, std::size_t length) {
    if (text.size() < length) text.insert(at, length - text.size(), '0');
}

}  // namespace

TextResult<std::string> format_number(std::int32_t value, char conversion, const FormatFlags& flags) {
    // Both values are clamped before use, so a width of 100000 pads to only 65535 characters.
    const std::size_t precision = std::min(flags.precision, kMaxFormatPadding);
    const std::size_t width = std::min(flags.width, kMaxFormatPadding);
    std::string text;
    switch (conversion) {
        case 'd': {
            const bool negative = value < 0;
            // Magnitude without overflow, also for INT32_MIN.
            const std::uint32_t magnitude = negative ? 0u - bits_of(value) : bits_of(value);
            const std::string digits = digits_of(magnitude, 10, false);
            if (flags.sign) {
                text = (negative ? "-" : "+") + digits;
                // With '+' the sign takes position 0 and zeros are inserted after it. Without '+',
                // a negative number gets one more character of length so that the precision counts
                // only digits: -5 with precision 3 becomes "-005".
                zero_pad(text, 1, precision);
            } else if (negative) {
                text = "-" + digits;
                zero_pad(text, 1, precision + 1);
            } else if (flags.space) {
                text = digits;
                zero_pad(text, 0, precision);
                text.insert(text.begin(), ' ');
            } else {
                text = digits;
                zero_pad(text, 0, precision);
            }
            break;
        }
        case 'o':
            text = digits_of(bits_of(value), 8, false);
            if (flags.alternate) {
                // With '#', the leading '0' counts toward the precision: 8 with precision 4
                // becomes "10", then "010", then "0010". Octal and hex format the raw bits, so -1
                // gives "37777777777" or "ffffffff".
                zero_pad(text, 0, precision == 0 ? 0 : precision - 1);
                text.insert(text.begin(), '0');
            } else {
                zero_pad(text, 0, precision);
            }
            break;
        case 'x':
        case 'X': {
            const bool upper = conversion == 'X';
            text = digits_of(bits_of(value), 16, upper);
            zero_pad(text, 0, precision);
            // The prefix is added after zero padding, so the precision counts only hex digits; a
            // zero value never gets a prefix.
            if (flags.alternate && value != 0) text.insert(0, upper ? "0X" : "0x");
            break;
        }
        case 's':
            return Result::failure("non-number on stack with %s");
        default:
            return Result::failure("invalid format specifier");
    }
    // Width pads the finished text with spaces, on the right for '-' and on the left otherwise; "
    // -005" is "-005" at width 5.
    if (width > text.size()) {
        if (flags.left) {
            text.append(width - text.size(), ' ');
        } else {
            text.insert(0, width - text.size(), ' ');
        }
    }
    return text;
}

namespace {

// One expansion: a state machine fed one byte of the capability at a time.
// Every handler returns the message of the error that ends the expansion,
// or null to go on. A message is fixed text; the one part that is not (the
// byte in "unrecognized format option", a formatting error) is kept in
// `detail_` and follows it in message().
class Expander {
public:
    using Failure = const char*;

    // Parameter slots the caller does not supply stay at the 0 from params_'s initializer;
    // parameters beyond the ninth are not copied.
    Expander(std::span<const std::int32_t> parameters, CapabilityVariables& variables) : variables_(variables) {
        std::copy_n(parameters.begin(), std::min(parameters.size(), params_.size()), params_.begin());
    }

    Failure feed(unsigned char c) {
        switch (state_) {
            case State::Text: return text(c);
            case State::Percent: return percent(c);
            case State::PushParameter: return push_parameter(c);
            case State::SetVariable: return set_variable(c);
            case State::GetVariable: return get_variable(c);
            case State::CharacterConstant: return character_constant(c);
            case State::CharacterClose: return character_close(c);
            case State::IntegerConstant: return integer_constant(c);
            case State::FormatSpec: return format_spec(c);
            case State::SkipToElse:
            case State::SkipToEnd: return skip(c);
            case State::SkipToElsePercent: return skip_percent(c, State::SkipToElse);
            case State::SkipToEndPercent: return skip_percent(c, State::SkipToEnd);
        }
        // Only reached for a state value the switch does not list; the byte is then ignored.
        return nullptr;
    }

    std::string take_output() { return std::move(output_); }

    // The whole text of the error that `failure` starts.
    std::string message(Failure failure) const { return failure + detail_; }

private:
    static Failure empty_stack() { return "stack is empty"; }

    // Every push goes through one push_back (the lvalue one), so the stack
    // has one growth path rather than one per kind of argument.
    void push(std::int32_t value) { stack_.push_back(value); }

    bool pop(std::int32_t& out) {
        if (stack_.empty()) return false;
        out = stack_.back();
        stack_.pop_back();
        return true;
    }

    Failure text(unsigned char c) {
        if (c == '%') {
            state_ = State::Percent;
        } else {
            output_.push_back(static_cast<char>(c));
        }
        return nullptr;
    }

    // The byte after a "%": an operator that acts at once, or the start of a
    // longer escape.
    Failure percent(unsigned char c) {
        // Set first so that single-byte operators return to Text; escapes that need more bytes
        // overwrite it in their case.
        state_ = State::Text;
        switch (c) {
            case '%': output_.push_back('%'); return nullptr;
            case 'c': return pop_character();
            case 'p': state_ = State::PushParameter; return nullptr;
            case 'P': state_ = State::SetVariable; return nullptr;
            case 'g': state_ = State::GetVariable; return nullptr;
            case '\'': state_ = State::CharacterConstant; return nullptr;
            case '{':
                constant_ = 0;
                state_ = State::IntegerConstant;
                return nullptr;
            case 'l':
                // %l can never succeed because the stack holds only numbers; an empty stack is
                // still reported as the more specific error.
                if (stack_.empty()) return empty_stack();
                return "a non-str was used with %l";
            case '!':
            case '~': return unary_operator(c);
            case 'i':
                // The increment wraps in 32 bits like the other arithmetic.
                params_[0] = wrap(bits_of(params_[0]) + 1u);
                params_[1] = wrap(bits_of(params_[1]) + 1u);
                return nullptr;
            case '?':
            case ';': return nullptr;  // markers of a conditional: nothing to do when running
            case 't': return then_part();
            // Reaching %e while running means the then part ran, so everything up to the matching
            // %; is skipped.
            case 'e': return skip_from(State::SkipToEnd);
            default: break;
        }
        // '-' is matched here as subtraction before start_format is tried, which is why a
        // left-justify flag needs the ":" form, as in "%:-5d".
        if (is_binary_operator(c)) return binary_operator(c);
        if (is_conversion(c)) return formatted(c, FormatFlags{});
        if (c == ':' || c == '#' || c == ' ' || c == '.' || is_digit(c)) return start_format(c);
        detail_ = byte_as_character(c);
        return "unrecognized format option ";
    }

    Failure pop_character() {
        std::int32_t v = 0;
        if (!pop(v)) return empty_stack();
        // A zero value is written as the byte 0x80 rather than a NUL byte; any other value keeps
        // only its low byte, so 321 (0x141) writes 'A'.
        output_.push_back(v == 0 ? static_cast<char>(0x80) : static_cast<char>(bits_of(v) & 0xFF));
        return nullptr;
    }

    Failure unary_operator(unsigned char c) {
        if (stack_.empty()) return empty_stack();
        stack_.back() = c == '!' ? (stack_.back() <= 0 ? 1 : 0) : ~stack_.back();
        return nullptr;
    }

    Failure binary_operator(unsigned char c) {
        // Both operands are checked before either is popped, so a failure leaves the stack
        // unchanged.
        if (stack_.size() < 2) return empty_stack();
        // The top of the stack is the right operand: "%p1%p2%-" computes p1 - p2, and the result
        // replaces the left operand.
        const std::int32_t y = stack_.back();
        stack_.pop_back();
        const std::int32_t x = stack_.back();
        stack_.back() = apply_binary(c, x, y);
        return nullptr;
    }

    // Pops a number and appends it formatted by `conversion`.
    Failure formatted(unsigned char conversion, const FormatFlags& flags) {
        std::int32_t v = 0;
        if (!pop(v)) return empty_stack();
        TextResult<std::string> text = format_number(v, static_cast<char>(conversion), flags);
        if (!text) {
            detail_ = text.error();
            return "";
        }
        output_ += text.value();
        return nullptr;
    }

    // "%t": a false condition skips to the matching "%e" or "%;".
    Failure then_part() {
        std::int32_t v = 0;
        if (!pop(v)) return empty_stack();
        // Only exactly 0 is false here; a negative condition runs the then part.
        if (v == 0) return skip_from(State::SkipToElse);
        return nullptr;
    }

    Failure skip_from(State skip_state) {
        // Depth restarts at 0 because any %? met while skipping opens a conditional nested inside
        // the current one.
        depth_ = 0;
        state_ = skip_state;
        return nullptr;
    }

    Failure push_parameter(unsigned char c) {
        if (c < '1' || c > '9') return "bad param number";
        // The digits '1' through '9' select slots 0 through 8.
        push(params_[c - '1']);
        state_ = State::Text;
        return nullptr;
    }

    // The variable a name selects: A-Z static, a-z dynamic; null otherwise.
    std::int32_t* variable(unsigned char name) {
        if (name >= 'A' && name <= 'Z') return &variables_.static_vars[name - 'A'];
        if (name >= 'a' && name <= 'z') return &variables_.dynamic_vars[name - 'a'];
        return nullptr;
    }

    Failure set_variable(unsigned char c) {
        std::int32_t* slot = variable(c);
        if (slot == nullptr) return "bad variable name in %P";
        // pop writes to the slot only when the stack is not empty, so a failure leaves the
        // variable unchanged.
        if (!pop(*slot)) return empty_stack();
        state_ = State::Text;
        return nullptr;
    }

    Failure get_variable(unsigned char c) {
        const std::int32_t* slot = variable(c);
        if (slot == nullptr) return "bad variable name in %g";
        push(*slot);
        state_ = State::Text;
        return nullptr;
    }

    Failure character_constant(unsigned char c) {
        // The byte itself is the value, from 0 to 255: %'A' pushes 65. The next byte must be the
        // closing quote.
        push(static_cast<std::int32_t>(c));
        state_ = State::CharacterClose;
        return nullptr;
    }

    Failure character_close(unsigned char c) {
        if (c != '\'') return "malformed character constant";
        state_ = State::Text;
        return nullptr;
    }

    Failure integer_constant(unsigned char c) {
        if (c == '}') {
            push(static_cast<std::int32_t>(constant_));
            state_ = State::Text;
        } else if (is_digit(c)) {
            // The limit is checked after every digit, so constant_ goes at most one digit past the
            // 32-bit range and can never overflow its 64-bit type. "%{}" pushes 0, and
            // "%{2147483648}" fails at its last digit.
            constant_ = constant_ * 10 + (c - '0');
            if (constant_ > kInt32Max) return "int constant too large";
        } else {
            return "bad int constant";
        }
        return nullptr;
    }

    // The byte after "%" that opens a formatted conversion: ':' (flags
    // follow), '#' or ' ' (a flag itself), '.' (precision follows) or the
    // first digit of the width.
    Failure start_format(unsigned char c) {
        // Flags are reset for each spec. A ':' changes nothing here; it only makes the flag bytes
        // that follow possible.
        flags_ = FormatFlags{};
        phase_ = Phase::Flags;
        if (c == '#') flags_.alternate = true;
        if (c == ' ') flags_.space = true;
        if (c == '.') phase_ = Phase::Precision;
        if (is_digit(c)) {
            flags_.width = static_cast<std::size_t>(c - '0');
            phase_ = Phase::Width;
        }
        state_ = State::FormatSpec;
        return nullptr;
    }

    Failure format_spec(unsigned char c) {
        // A conversion byte ends the spec in any phase; for example "%:-3.2d" sets left, then
        // width 3, then precision 2, then formats.
        if (is_conversion(c)) {
            state_ = State::Text;
            return formatted(c, flags_);
        }
        if (phase_ == Phase::Flags && c == '#') {
            flags_.alternate = true;
        } else if (phase_ == Phase::Flags && c == '-') {
            flags_.left = true;
        } else if (phase_ == Phase::Flags && c == '+') {
            flags_.sign = true;
        } else if (phase_ == Phase::Flags && c == ' ') {
            flags_.space = true;
        } else if (phase_ == Phase::Flags && is_digit(c)) {
            flags_.width = static_cast<std::size_t>(c - '0');
            phase_ = Phase::Width;
        } else if (phase_ == Phase::Width && is_digit(c)) {
            if (!accumulate_digit(flags_.width, c)) return "format width overflow";
        } else if (phase_ != Phase::Precision && c == '.') {
            phase_ = Phase::Precision;
        } else if (phase_ == Phase::Precision && is_digit(c)) {
            if (!accumulate_digit(flags_.precision, c)) return "format precision overflow";
        } else {
            return "invalid format specifier";
        }
        return nullptr;
    }

    // Skipping the part of a conditional that does not run: only escapes
    // matter there.
    Failure skip(unsigned char c) {
        // Only '%' changes state. The Percent variant remembers which kind of skip to resume, so
        // "%%" inside a skipped branch is consumed as a pair and is not read as an escape.
        if (c == '%') state_ = state_ == State::SkipToElse ? State::SkipToElsePercent : State::SkipToEndPercent;
        return nullptr;
    }

    // After "%" while skipping (`skipping` is the state to go on in): "%;"
    // at depth 0 ends the conditional, "%?" nests, and when looking for the
    // else part "%e" at depth 0 starts it.
    Failure skip_percent(unsigned char c, State skipping) {
        state_ = skipping;
        if (c == ';') {
            if (depth_ == 0) {
                state_ = State::Text;
            } else {
                --depth_;
            }
        } else if (c == 'e' && depth_ == 0 && skipping == State::SkipToElse) {
            state_ = State::Text;
        } else if (c == '?') {
            ++depth_;
        }
        return nullptr;
    }

    // A reference to the caller's object, which must outlive the Expander; writes made through %P
    // persist in it.
    CapabilityVariables& variables_;
    std::array<std::int32_t, 9> params_{};
    std::vector<std::int32_t> stack_;
    std::string output_;
    std::string detail_;
    State state_ = State::Text;
    // 64-bit so that the digit that first exceeds kInt32Max can be detected before the value is
    // narrowed.
    std::int64_t constant_ = 0;   // IntegerConstant
    FormatFlags flags_;           // FormatSpec
    Phase phase_ = Phase::Flags;  // FormatSpec
    // The number of %? opened inside the skipped text that still await their %;.
    std::size_t depth_ = 0;       // SkipTo*
};

}  // namespace

TextResult<std::string> expand_capability(std::string_view capability, std::span<const std::int32_t> parameters,
                                          CapabilityVariables& variables) {
    Expander expander(parameters, variables);
    // An escape left open at the end of the capability produces no error; the output built so far
    // is returned.
    for (const char raw : capability) {
        // On the first failure the expansion stops, and output produced earlier in the capability
        // is dropped.
        if (const Expander::Failure failure = expander.feed(static_cast<unsigned char>(raw))) {
            return Result::failure(expander.message(failure));
        }
    }
    return expander.take_output();
}

}  // namespace runner::term
