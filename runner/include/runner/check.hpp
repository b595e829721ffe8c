// Checks for test bodies.
//
//   CHECK(cond)                 cond is true
//   CHECK_EQ(a, b)  CHECK_NE(a, b)
//   CHECK_LT(a, b)  CHECK_LE(a, b)  CHECK_GT(a, b)  CHECK_GE(a, b)
//   CHECK_THROWS_AS(expr, Type) evaluating expr throws a Type (or a class
//                               derived from it)
//
// A failing check raises a failure signal (failure.hpp) at the check's own
// file:line:column, with the check as written and, for the comparisons,
// both values:
//
//   CHECK_EQ(add(2, 2), 5) failed
//     left:  4
//     right: 5
//
// Every check takes an optional message, streamed after it; it is built only
// when the check fails and goes at the end of the first line:
//
//   CHECK_EQ(a, b) << "row " << i;      ->  CHECK_EQ(a, b) failed: row 3
//
// Operands are evaluated exactly once. Values are shown through operator<<
// where the type has one; strings and characters quoted and escaped; bool as
// true/false; floating-point numbers in their shortest exact form; ranges as
// [a, b, c] (the first 32 elements); pairs as (a, b); optionals as
// optional(v) or nullopt; enumerations without operator<< as their number;
// anything else as {object of type T}. An operator<< that throws gives
// {T: operator<< threw ...} instead of ending the test with its exception.
//
// Comparisons of two integers compare their values whatever the signedness
// (CHECK_EQ(v.size(), 3) needs no cast, CHECK_LT(-1, 0u) holds). A C string
// (a char pointer or array) compared with another or with a string compares
// by content, not by address; an array holds its text up to its first
// terminator or its whole extent, so a fixed-size field without one is never
// read past its end. A null char pointer is a value of its own, shown as
// nullptr: equal only to another null pointer, unequal to every text and in
// no order with it (CHECK_EQ(std::getenv("UNSET"), std::string("x")) fails).
//
// The file shown is relative to the project root when the build defines
// RUNNER_SOURCE_ROOT (test.hpp explains it).
//
// Every macro also exists with the prefix RUNNER_ (RUNNER_CHECK_EQ, ...).
// Define RUNNER_NO_SHORT_MACROS before including this header to get only the
// prefixed names, for instance next to another library that defines CHECK.
//
// Checks are statements: they cannot be used as expressions. An operand that
// contains a comma outside parentheses (a template argument list) must be
// put in parentheses.
#pragma once

#include "runner/language_check.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "runner/failure.hpp"

#if defined(RUNNER_SOURCE_ROOT)
#define RUNNER_DETAIL_SOURCE_ROOT RUNNER_SOURCE_ROOT
#else
#define RUNNER_DETAIL_SOURCE_ROOT ""
#endif

namespace runner {

namespace detail {

// Where a check stands in the source: its position, and the project root its
// translation unit was built with.
struct CheckSite {
    SourcePosition where;
    const char* root;
};

// The text a failing check reports (its first line without the message, and
// the lines after it); empty while the check holds.
class CheckOutcome {
public:
    CheckOutcome() = default;
    static CheckOutcome failed(std::string headline, std::string details = {}) {
        CheckOutcome o;
        o.failed_ = true;
        o.headline_ = std::move(headline);
        o.details_ = std::move(details);
        return o;
    }
    // True when the check holds.
    explicit operator bool() const { return !failed_; }
    const std::string& headline() const { return headline_; }
    const std::string& details() const { return details_; }

private:
    bool failed_ = false;
    std::string headline_;
    std::string details_;
};

// The optional message streamed after a check.
class CheckMessage {
public:
    template <typename T>
    CheckMessage& operator<<(const T& value) {
        out_ << value;
        return *this;
    }
    // Manipulators such as std::hex or std::endl.
    CheckMessage& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        out_ << manipulator;
        return *this;
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// Raises the failure of a check once its message is complete:
// `CheckRaiser{...} & CheckMessage{} << a << b` streams first, since <<
// binds tighter than &.
struct CheckRaiser {
    CheckSite site;
    CheckOutcome outcome;
};
[[noreturn]] void raise_check_failure(const CheckSite& site, const CheckOutcome& outcome, const std::string& message);
[[noreturn]] inline void operator&(const CheckRaiser& raiser, const CheckMessage& message) {
    raise_check_failure(raiser.site, raiser.outcome, message.text());
}

// ---------------------------------------------------------------------------
// Showing values
// ---------------------------------------------------------------------------

std::string quoted_string(std::string_view text);
std::string quoted_char(char c);
std::string floating_text(double value);
std::string floating_text(long double value);
std::string unprintable_text(const std::type_info& type);
// For a catch block around a value's operator<<.
std::string print_failure_text(const std::type_info& type);

template <typename T>
inline constexpr bool is_char_type_v =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

// Integers in the arithmetic sense: what std::cmp_equal and friends accept.
template <typename T>
inline constexpr bool is_plain_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_char_type_v<T>;

template <typename T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };

template <typename T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
concept Utf8TextLike = std::is_convertible_v<const T&, std::u8string_view>;

// A pointer to char, shown as the string it points to.
template <typename T>
concept CString = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// An array of char (a fixed-size field, a string literal).
template <typename T>
concept CharArray = std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;

// A C string operand of a comparison: a pointer to char or an array of char.
template <typename T>
concept CStringOperand = CString<T> || CharArray<T>;

// The text a C string operand holds: a pointer's up to its terminator, none
// for a null pointer; an array's up to its first terminator, or its whole
// extent when it holds none (a fixed-size field is never read past its end).
template <typename T>
std::optional<std::string_view> c_string_text(const T& value) {
    if constexpr (CharArray<T>) {
        const char* data = value;
        std::size_t size = 0;
        while (size < std::extent_v<T> && data[size] != '\0') ++size;
        return std::string_view(data, size);
    } else {
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    }
}

template <typename T>
concept Range = requires(const T& r) {
    std::begin(r);
    std::end(r);
};

template <typename T>
struct is_pair : std::false_type {};
template <typename A, typename B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

inline constexpr std::size_t kShownRangeElements = 32;

template <typename T>
void write_value(std::ostream& out, const T& value);

template <typename T>
void write_range(std::ostream& out, const T& range) {
    out << '[';
    std::size_t shown = 0;
    for (const auto& element : range) {
        if (shown != 0) out << ", ";
        if (shown == kShownRangeElements) {
            out << "...";
            break;
        }
        write_value(out, element);
        ++shown;
    }
    out << ']';
}

template <typename T>
void write_value(std::ostream& out, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        out << "nullptr";
    } else if constexpr (CString<T> || CharArray<T>) {
        if (const std::optional<std::string_view> text = c_string_text(value)) {
            out << quoted_string(*text);
        } else {
            out << "nullptr";
        }
    } else if constexpr (TextLike<T>) {
        out << quoted_string(std::string_view(value));
    } else if constexpr (Utf8TextLike<T>) {
        const std::u8string_view text(value);
        out << quoted_string(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, char>) {
        out << quoted_char(value);
    } else if constexpr (is_char_type_v<T>) {
        // Bytes and wide characters: their number.
        if constexpr (std::is_signed_v<T>) {
            out << static_cast<long long>(value);
        } else {
            out << static_cast<unsigned long long>(value);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if constexpr (std::is_same_v<T, long double>) {
            out << floating_text(value);
        } else {
            out << floating_text(static_cast<double>(value));
        }
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        out << "nullopt";
    } else if constexpr (is_optional<T>::value) {
        if (value) {
            out << "optional(";
            write_value(out, *value);
            out << ')';
        } else {
            out << "nullopt";
        }
    } else if constexpr (Streamable<T>) {
        out << value;
    } else if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        if constexpr (std::is_signed_v<U>) {
            out << static_cast<long long>(value);
        } else {
            out << static_cast<unsigned long long>(value);
        }
    } else if constexpr (is_pair<T>::value) {
        out << '(';
        write_value(out, value.first);
        out << ", ";
        write_value(out, value.second);
        out << ')';
    } else if constexpr (Range<T>) {
        write_range(out, value);
    } else {
        out << unprintable_text(typeid(T));
    }
}

// The text a check shows for a value.
template <typename T>
std::string value_text(const T& value) {
    try {
        std::ostringstream out;
        write_value(out, value);
        return out.str();
    } catch (...) {
        return print_failure_text(typeid(T));
    }
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------

enum class Relation { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// A text operand of a comparison as its text; none for a null C string.
template <typename T>
std::optional<std::string_view> text_operand(const T& value) {
    if constexpr (CStringOperand<T>) {
        return c_string_text(value);
    } else {
        return std::string_view(value);
    }
}

template <Relation R, typename A, typename B>
bool holds(const A& a, const B& b) {
    if constexpr (is_plain_integer_v<A> && is_plain_integer_v<B>) {
        if constexpr (R == Relation::Equal) {
            return std::cmp_equal(a, b);
        } else if constexpr (R == Relation::NotEqual) {
            return std::cmp_not_equal(a, b);
        } else if constexpr (R == Relation::Less) {
            return std::cmp_less(a, b);
        } else if constexpr (R == Relation::LessEqual) {
            return std::cmp_less_equal(a, b);
        } else if constexpr (R == Relation::Greater) {
            return std::cmp_greater(a, b);
        } else {
            return std::cmp_greater_equal(a, b);
        }
    } else if constexpr ((CStringOperand<A> && (CStringOperand<B> || TextLike<B>)) ||
                         (CStringOperand<B> && TextLike<A>)) {
        // Text by content. A null pointer is a value of its own: equal only
        // to another null pointer, and in no order with any text.
        const std::optional<std::string_view> left = text_operand(a);
        const std::optional<std::string_view> right = text_operand(b);
        if (!left || !right) {
            const bool same = !left && !right;
            if constexpr (R == Relation::Equal) {
                return same;
            } else if constexpr (R == Relation::NotEqual) {
                return !same;
            } else {
                return false;
            }
        }
        return holds<R>(*left, *right);
    } else {
        if constexpr (R == Relation::Equal) {
            return static_cast<bool>(a == b);
        } else if constexpr (R == Relation::NotEqual) {
            return static_cast<bool>(a != b);
        } else if constexpr (R == Relation::Less) {
            return static_cast<bool>(a < b);
        } else if constexpr (R == Relation::LessEqual) {
            return static_cast<bool>(a <= b);
        } else if constexpr (R == Relation::Greater) {
            return static_cast<bool>(a > b);
        } else {
            return static_cast<bool>(a >= b);
        }
    }
}

CheckOutcome comparison_failure(const char* check, std::string left, std::string right);

template <Relation R, typename A, typename B>
CheckOutcome compare(const A& a, const B& b, const char* check) {
    if (holds<R>(a, b)) return {};
    return comparison_failure(check, value_text(a), value_text(b));
}

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

CheckOutcome nothing_thrown_failure(const char* check);
// For a catch (...) block: a failure signal is raised again (a check failed
// inside the expression: that is the failure to report); anything else
// becomes the check's failure, naming what was thrown.
CheckOutcome other_exception_failure(const char* check);

template <typename E, typename F>
CheckOutcome check_throws(F&& run, const char* check) {
    try {
        run();
    } catch (const E&) {
        return {};
    } catch (...) {
        return other_exception_failure(check);
    }
    return nothing_thrown_failure(check);
}

}  // namespace detail
}  // namespace runner

// ---------------------------------------------------------------------------
// The macros
// ---------------------------------------------------------------------------

// Keeps a check safe in an unbraced if/else of the caller: the check's own
// if/else is closed inside a switch, so a following `else` cannot attach to
// it and compilers do not warn about an ambiguous else.
#define RUNNER_DETAIL_CLOSED_IF \
    switch (0)                  \
    case 0:                     \
    default:

#define RUNNER_DETAIL_CHECK_SITE \
    ::runner::detail::CheckSite { ::runner::detail::current_position(), RUNNER_DETAIL_SOURCE_ROOT }

#define RUNNER_DETAIL_CHECK_WITH(outcome_expr)                                                          \
    RUNNER_DETAIL_CLOSED_IF                                                                             \
    if (::runner::detail::CheckOutcome runner_check_outcome_ = (outcome_expr)) {                        \
    } else                                                                                              \
        ::runner::detail::CheckRaiser{RUNNER_DETAIL_CHECK_SITE, ::std::move(runner_check_outcome_)} & \
            ::runner::detail::CheckMessage {}

#define RUNNER_DETAIL_CHECK_TRUE(text, ...)                                                                   \
    RUNNER_DETAIL_CLOSED_IF                                                                                   \
    if (static_cast<bool>(__VA_ARGS__)) {                                                                     \
    } else                                                                                                    \
        ::runner::detail::CheckRaiser{RUNNER_DETAIL_CHECK_SITE, ::runner::detail::CheckOutcome::failed(text)} & \
            ::runner::detail::CheckMessage {}

// The public macros hand their operands to the helpers only inside
// parentheses: an operand that expands to text with commas (a macro making a
// braced initialiser, a lambda holding another check) is never split into
// several macro arguments on the way.
#define RUNNER_DETAIL_RELATION(relation) ::runner::detail::compare<::runner::detail::Relation::relation>
#define RUNNER_DETAIL_THROWS(...) ::runner::detail::check_throws<__VA_ARGS__>

#define RUNNER_CHECK(...) RUNNER_DETAIL_CHECK_TRUE("RUNNER_CHECK(" #__VA_ARGS__ ")", __VA_ARGS__)
#define RUNNER_CHECK_EQ(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(Equal)((a), (b), "RUNNER_CHECK_EQ(" #a ", " #b ")"))
#define RUNNER_CHECK_NE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(NotEqual)((a), (b), "RUNNER_CHECK_NE(" #a ", " #b ")"))
#define RUNNER_CHECK_LT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(Less)((a), (b), "RUNNER_CHECK_LT(" #a ", " #b ")"))
#define RUNNER_CHECK_LE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(LessEqual)((a), (b), "RUNNER_CHECK_LE(" #a ", " #b ")"))
#define RUNNER_CHECK_GT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(Greater)((a), (b), "RUNNER_CHECK_GT(" #a ", " #b ")"))
#define RUNNER_CHECK_GE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(GreaterEqual)((a), (b), "RUNNER_CHECK_GE(" #a ", " #b ")"))
#define RUNNER_CHECK_THROWS_AS(expr, ...)                                        \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_THROWS(__VA_ARGS__)([&] { (void)(expr); }, \
                                                               "RUNNER_CHECK_THROWS_AS(" #expr ", " #__VA_ARGS__ ")"))

#if !defined(RUNNER_NO_SHORT_MACROS)
#define CHECK(...) RUNNER_DETAIL_CHECK_TRUE("CHECK(" #__VA_ARGS__ ")", __VA_ARGS__)
#define CHECK_EQ(a, b) RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(Equal)((a), (b), "CHECK_EQ(" #a ", " #b ")"))
#define CHECK_NE(a, b) RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(NotEqual)((a), (b), "CHECK_NE(" #a ", " #b ")"))
#define CHECK_LT(a, b) RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(Less)((a), (b), "CHECK_LT(" #a ", " #b ")"))
#define CHECK_LE(a, b) RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(LessEqual)((a), (b), "CHECK_LE(" #a ", " #b ")"))
#define CHECK_GT(a, b) RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(Greater)((a), (b), "CHECK_GT(" #a ", " #b ")"))
#define CHECK_GE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_RELATION(GreaterEqual)((a), (b), "CHECK_GE(" #a ", " #b ")"))
#define CHECK_THROWS_AS(expr, ...)                                               \
    RUNNER_DETAIL_CHECK_WITH(RUNNER_DETAIL_THROWS(__VA_ARGS__)([&] { (void)(expr); }, \
                                                               "CHECK_THROWS_AS(" #expr ", " #__VA_ARGS__ ")"))
#endif
