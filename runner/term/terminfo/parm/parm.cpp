#include "term/terminfo/parm/parm.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/utf8.hpp"

namespace runner::term {

namespace {

using Result = TextResult<std::string>;

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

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
    const std::size_t d = static_cast<std::size_t>(digit - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - d) / 10) return false;
    value = value * 10 + d;
    return true;
}

std::int32_t wrap(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
std::uint32_t bits_of(std::int32_t value) { return static_cast<std::uint32_t>(value); }

std::int32_t apply_binary(unsigned char op, std::int32_t x, std::int32_t y) {
    switch (op) {
        case '+': return wrap(bits_of(x) + bits_of(y));
        case '-': return wrap(bits_of(x) - bits_of(y));
        case '*': return wrap(bits_of(x) * bits_of(y));
        case '/':
            if (y == 0) return 0;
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
            if (flags.alternate && value != 0) text.insert(0, upper ? "0X" : "0x");
            break;
        }
        case 's':
            return Result::failure("non-number on stack with %s");
        default:
            return Result::failure("invalid format specifier");
    }
    if (width > text.size()) {
        if (flags.left) {
            text.append(width - text.size(), ' ');
        } else {
            text.insert(0, width - text.size(), ' ');
        }
    }
    return text;
}

TextResult<std::string> expand_capability(std::string_view capability, std::span<const std::int32_t> parameters,
                                          CapabilityVariables& variables) {
    std::array<std::int32_t, 9> params{};
    std::copy_n(parameters.begin(), std::min(parameters.size(), params.size()), params.begin());

    std::vector<std::int32_t> stack;
    std::string output;
    State state = State::Text;
    std::int64_t constant = 0;   // IntegerConstant
    FormatFlags flags;           // FormatSpec
    Phase phase = Phase::Flags;  // FormatSpec
    std::size_t depth = 0;       // SkipTo*

    const auto empty_stack = [] { return Result::failure("stack is empty"); };
    const auto pop = [&stack](std::int32_t& out) {
        if (stack.empty()) return false;
        out = stack.back();
        stack.pop_back();
        return true;
    };
    const auto start_format = [&](FormatFlags initial, Phase initial_phase) {
        flags = initial;
        phase = initial_phase;
        state = State::FormatSpec;
    };

    for (const char raw : capability) {
        const auto c = static_cast<unsigned char>(raw);
        switch (state) {
            case State::Text:
                if (c == '%') {
                    state = State::Percent;
                } else {
                    output.push_back(raw);
                }
                break;

            case State::Percent: {
                state = State::Text;
                if (c == '%') {
                    output.push_back('%');
                } else if (c == 'c') {
                    std::int32_t v = 0;
                    if (!pop(v)) return empty_stack();
                    output.push_back(v == 0 ? static_cast<char>(0x80) : static_cast<char>(bits_of(v) & 0xFF));
                } else if (c == 'p') {
                    state = State::PushParameter;
                } else if (c == 'P') {
                    state = State::SetVariable;
                } else if (c == 'g') {
                    state = State::GetVariable;
                } else if (c == '\'') {
                    state = State::CharacterConstant;
                } else if (c == '{') {
                    constant = 0;
                    state = State::IntegerConstant;
                } else if (c == 'l') {
                    if (stack.empty()) return empty_stack();
                    return Result::failure("a non-str was used with %l");
                } else if (is_binary_operator(c)) {
                    if (stack.size() < 2) return empty_stack();
                    const std::int32_t y = stack.back();
                    stack.pop_back();
                    const std::int32_t x = stack.back();
                    stack.back() = apply_binary(c, x, y);
                } else if (c == '!') {
                    if (stack.empty()) return empty_stack();
                    stack.back() = stack.back() <= 0 ? 1 : 0;
                } else if (c == '~') {
                    if (stack.empty()) return empty_stack();
                    stack.back() = ~stack.back();
                } else if (c == 'i') {
                    params[0] = wrap(bits_of(params[0]) + 1u);
                    params[1] = wrap(bits_of(params[1]) + 1u);
                } else if (is_conversion(c)) {
                    std::int32_t v = 0;
                    if (!pop(v)) return empty_stack();
                    TextResult<std::string> formatted = format_number(v, static_cast<char>(c), FormatFlags{});
                    if (!formatted) return formatted;
                    output += formatted.value();
                } else if (c == ':') {
                    start_format(FormatFlags{}, Phase::Flags);
                } else if (c == '#') {
                    FormatFlags initial;
                    initial.alternate = true;
                    start_format(initial, Phase::Flags);
                } else if (c == ' ') {
                    FormatFlags initial;
                    initial.space = true;
                    start_format(initial, Phase::Flags);
                } else if (c == '.') {
                    start_format(FormatFlags{}, Phase::Precision);
                } else if (is_digit(c)) {
                    FormatFlags initial;
                    initial.width = static_cast<std::size_t>(c - '0');
                    start_format(initial, Phase::Width);
                } else if (c == '?' || c == ';') {
                    // Markers of a conditional: nothing to do when running.
                } else if (c == 't') {
                    std::int32_t v = 0;
                    if (!pop(v)) return empty_stack();
                    if (v == 0) {
                        depth = 0;
                        state = State::SkipToElse;
                    }
                } else if (c == 'e') {
                    depth = 0;
                    state = State::SkipToEnd;
                } else {
                    return Result::failure("unrecognized format option " + byte_as_character(c));
                }
                break;
            }

            case State::PushParameter:
                if (c < '1' || c > '9') return Result::failure("bad param number");
                stack.push_back(params[c - '1']);
                state = State::Text;
                break;

            case State::SetVariable: {
                std::int32_t* slot = nullptr;
                if (c >= 'A' && c <= 'Z') slot = &variables.static_vars[c - 'A'];
                if (c >= 'a' && c <= 'z') slot = &variables.dynamic_vars[c - 'a'];
                if (slot == nullptr) return Result::failure("bad variable name in %P");
                if (!pop(*slot)) return empty_stack();
                state = State::Text;
                break;
            }

            case State::GetVariable:
                if (c >= 'A' && c <= 'Z') {
                    stack.push_back(variables.static_vars[c - 'A']);
                } else if (c >= 'a' && c <= 'z') {
                    stack.push_back(variables.dynamic_vars[c - 'a']);
                } else {
                    return Result::failure("bad variable name in %g");
                }
                state = State::Text;
                break;

            case State::CharacterConstant:
                stack.push_back(static_cast<std::int32_t>(c));
                state = State::CharacterClose;
                break;

            case State::CharacterClose:
                if (c != '\'') return Result::failure("malformed character constant");
                state = State::Text;
                break;

            case State::IntegerConstant:
                if (c == '}') {
                    stack.push_back(static_cast<std::int32_t>(constant));
                    state = State::Text;
                } else if (is_digit(c)) {
                    constant = constant * 10 + (c - '0');
                    if (constant > kInt32Max) return Result::failure("int constant too large");
                } else {
                    return Result::failure("bad int constant");
                }
                break;

            case State::FormatSpec:
                if (is_conversion(c)) {
                    std::int32_t v = 0;
                    if (!pop(v)) return empty_stack();
                    TextResult<std::string> formatted = format_number(v, static_cast<char>(c), flags);
                    if (!formatted) return formatted;
                    output += formatted.value();
                    state = State::Text;
                } else if (phase == Phase::Flags && c == '#') {
                    flags.alternate = true;
                } else if (phase == Phase::Flags && c == '-') {
                    flags.left = true;
                } else if (phase == Phase::Flags && c == '+') {
                    flags.sign = true;
                } else if (phase == Phase::Flags && c == ' ') {
                    flags.space = true;
                } else if (phase == Phase::Flags && is_digit(c)) {
                    flags.width = static_cast<std::size_t>(c - '0');
                    phase = Phase::Width;
                } else if (phase == Phase::Width && is_digit(c)) {
                    if (!accumulate_digit(flags.width, c)) return Result::failure("format width overflow");
                } else if (phase != Phase::Precision && c == '.') {
                    phase = Phase::Precision;
                } else if (phase == Phase::Precision && is_digit(c)) {
                    if (!accumulate_digit(flags.precision, c)) return Result::failure("format precision overflow");
                } else {
                    return Result::failure("invalid format specifier");
                }
                break;

            case State::SkipToElse:
                if (c == '%') state = State::SkipToElsePercent;
                break;

            case State::SkipToElsePercent:
                if (c == ';') {
                    if (depth == 0) {
                        state = State::Text;
                    } else {
                        --depth;
                        state = State::SkipToElse;
                    }
                } else if (c == 'e' && depth == 0) {
                    state = State::Text;
                } else if (c == '?') {
                    ++depth;
                    state = State::SkipToElse;
                } else {
                    state = State::SkipToElse;
                }
                break;

            case State::SkipToEnd:
                if (c == '%') state = State::SkipToEndPercent;
                break;

            case State::SkipToEndPercent:
                if (c == ';') {
                    if (depth == 0) {
                        state = State::Text;
                    } else {
                        --depth;
                        state = State::SkipToEnd;
                    }
                } else if (c == '?') {
                    ++depth;
                    state = State::SkipToEnd;
                } else {
                    state = State::SkipToEnd;
                }
                break;
        }
    }
    return output;
}

}  // namespace runner::term
