// Checks for test bodies.
//
//   CHECK(cond)                 cond is true; a single comparison
//                               (CHECK(a == b), CHECK(n < limit)) shows both
//                               values, as CHECK_EQ does
//   CHECK_EQ(a, b)  CHECK_NE(a, b)
//   CHECK_LT(a, b)  CHECK_LE(a, b)  CHECK_GT(a, b)  CHECK_GE(a, b)
//   CHECK_NEAR(a, b, tolerance) |a - b| <= tolerance (floating point)
//   CHECK_NEAR_REL(a, b, relative)
//                               |a - b| <= relative * max(|a|, |b|)
//   CHECK_THROWS_AS(expr, Type) evaluating expr throws a Type (or a class
//                               derived from it)
//
// The CHECK family is fatal: a failing check ends the test there. The EXPECT
// family (EXPECT, EXPECT_EQ, ..., EXPECT_NEAR, EXPECT_NEAR_REL,
// EXPECT_THROWS_AS) checks the same things, but a failure is recorded and the
// test goes on; the test fails when it ends, with every recorded failure in
// its report in the order they happened (then the fatal one, if one ended
// it). Failures are recorded for the running test from its own thread and
// from the threads it starts.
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
// Context. CONTEXT(pieces) opens a scoped message, streamed like a check's
// message and built only when a check fails inside its scope (on the same
// thread, helper functions included); TRACE_CALL(expr) evaluates expr and
// marks where it is called, so a check failing inside a helper shows the
// chain of marked call sites:
//
//   CONTEXT("loading " << path);
//   TRACE_CALL(check_row(rows[2]));
//       ->  CHECK_EQ(row.size(), 3) failed
//             left:  2
//             right: 3
//             context: loading rows.csv
//             called from tests/rows_test.cpp:40:5: check_row(rows[2])
//
// Operands are evaluated exactly once. Values are shown through operator<<
// where the type has one; strings and characters quoted and escaped; bool as
// true/false; floating-point numbers in their shortest exact form; ranges as
// [a, b, c] (the first 32 elements); pairs as (a, b); optionals as
// optional(v) or nullopt; enumerations without operator<< as their number;
// anything else as {object of type T}. An operator<< that throws gives
// {T: operator<< threw ...} instead of ending the test with its exception.
// When CHECK_EQ (or EXPECT_EQ) fails on two ranges it shows their sizes and
// the elements around the first difference; on two texts that both hold a
// line break, the lines that differ (- left, + right).
//
// Comparisons of two integers compare their values whatever the signedness
// (CHECK_EQ(v.size(), 3) needs no cast, CHECK_LT(-1, 0u) holds; so does
// CHECK(-1 < 0u)). A C string (a char pointer or array) compared with another
// or with a string compares by content, not by address; an array holds its
// text up to its first terminator or its whole extent, so a fixed-size field
// without one is never read past its end. A null char pointer is a value of
// its own, shown as nullptr: equal only to another null pointer, unequal to
// every text and in no order with it (CHECK_EQ(std::getenv("UNSET"),
// std::string("x")) fails).
//
// The file shown is relative to the project root when the build defines
// RUNNER_SOURCE_ROOT (test.hpp explains it).
//
// Every macro also exists with the prefix RUNNER_ (RUNNER_CHECK_EQ,
// RUNNER_EXPECT_EQ, RUNNER_CONTEXT, ...). Define RUNNER_NO_SHORT_MACROS
// before including this header to get only the prefixed names, for instance
// next to another library that defines CHECK.
//
// Checks are statements: they cannot be used as expressions. An operand that
// contains a comma outside parentheses (a template argument list) must be
// put in parentheses.
//
// This header stays light: the formatting of values, messages and diffs is
// compiled once in the library and reached only when a check fails, through
// plain functions that take the values by address with a small writer per
// type. Strings are recognised by their members (data(), size(), find(),
// substr()), pairs by first and second, optionals by has_value() and
// value(), so none of their headers is needed here.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <iosfwd>
#include <type_traits>
#include <typeinfo>

#include "runner/position.hpp"

#if defined(_MSC_VER)
// Where <iosfwd> may not declare std::ios_base (named by the manipulators).
#include <ios>
#endif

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

// The library's texts, named only here: what a failing check reports, a
// value's text being built, a streamed message, the element texts of a
// sequence. Each lives in the library, so a test file pays for no string or
// stream class.
class CheckReport;
class TextBuffer;
class MessageStream;
class TextList;

void delete_check_report(CheckReport* report) noexcept;

// What a check comes to: nothing while it holds, else the report the library
// built (its first line without the message, and the lines after it).
class CheckOutcome {
public:
    CheckOutcome() noexcept = default;
    explicit CheckOutcome(CheckReport* failed) noexcept : failed_(failed) {}
    CheckOutcome(CheckOutcome&& other) noexcept : failed_(other.failed_) { other.failed_ = nullptr; }
    CheckOutcome& operator=(CheckOutcome&& other) noexcept {
        CheckReport* taken = other.failed_;
        other.failed_ = nullptr;
        if (failed_ != nullptr) delete_check_report(failed_);
        failed_ = taken;
        return *this;
    }
    ~CheckOutcome() {
        if (failed_ != nullptr) delete_check_report(failed_);
    }
    // True when the check holds.
    explicit operator bool() const noexcept { return failed_ == nullptr; }
    const CheckReport* report() const noexcept { return failed_; }

private:
    CheckReport* failed_ = nullptr;
};

// A failed check with only its headline (the check as written).
CheckOutcome plain_failure(const char* check);

// Text by its bytes, without a terminator; `null` for a null char pointer.
struct TextView {
    const char* data;
    std::size_t size;
    bool null;
};

// ---------------------------------------------------------------------------
// Kinds of values
// ---------------------------------------------------------------------------

template <typename T>
inline constexpr bool is_char_type_v =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

// Integers in the arithmetic sense: compared by value whatever the signedness.
template <typename T>
inline constexpr bool is_plain_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_char_type_v<T>;

// A text object (std::string, std::string_view and their likes): contiguous
// chars with the members of a string.
template <typename T>
concept TextLike = requires(const T& text) {
    requires std::is_convertible_v<decltype(text.data()), const char*>;
    text.size();
    text.find('a');
    text.substr(0);
};

// The same over char8_t (std::u8string, std::u8string_view).
template <typename T>
concept Utf8TextLike = requires(const T& text) {
    requires std::is_convertible_v<decltype(text.data()), const char8_t*>;
    text.size();
    text.find(u8'a');
    text.substr(0);
};

// A pointer to char, shown as the string it points to.
template <typename T>
concept CString = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// An array of char (a fixed-size field, a string literal).
template <typename T>
concept CharArray = std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;

// A C string operand of a comparison: a pointer to char or an array of char.
template <typename T>
concept CStringOperand = CString<T> || CharArray<T>;

// Found through argument-dependent lookup: the user's operator<< for the
// type, declared with std::ostream (complete or not).
template <typename T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };

// Anything a range-for can walk: an array, or a type with begin() and end().
template <typename T>
concept Range = std::is_array_v<T> || requires(const T& r) {
    r.begin();
    r.end();
};

// A pair (std::pair and its likes): shown as (first, second).
template <typename T>
concept PairLike = requires(const T& p) {
    p.first;
    p.second;
};

// An optional value (std::optional and its likes): shown as optional(v) or
// nullopt.
template <typename T>
concept OptionalLike = requires(const T& o) {
    typename T::value_type;
    o.has_value();
    *o;
    o.value();
};

// The text an operand holds: a C string's up to its terminator (a null
// pointer holds none); an array's up to its first terminator, or its whole
// extent when it holds none (a fixed-size field is never read past its end).
template <typename T>
TextView text_of(const T& value) {
    if constexpr (CharArray<T>) {
        const char* data = value;
        std::size_t size = 0;
        while (size < std::extent_v<T> && data[size] != '\0') ++size;
        return TextView{data, size, false};
    } else if constexpr (CString<T>) {
        if (value == nullptr) return TextView{"", 0, true};
        std::size_t size = 0;
        while (value[size] != '\0') ++size;
        return TextView{value, size, false};
    } else {
        return TextView{value.data(), static_cast<std::size_t>(value.size()), false};
    }
}

// ---------------------------------------------------------------------------
// Text streams behind the library
// ---------------------------------------------------------------------------

MessageStream* new_message_stream();
void delete_message_stream(MessageStream* stream) noexcept;
std::ostream& message_ostream(MessageStream& stream);

// What operator<< would write for the basic types, onto a library stream
// (so manipulators such as std::hex apply).
void put_text(MessageStream& out, const char* data, std::size_t size);
void put_char(MessageStream& out, char c);
void put_bool(MessageStream& out, bool value);
void put_signed(MessageStream& out, long long value);
void put_unsigned(MessageStream& out, unsigned long long value);
void put_floating(MessageStream& out, double value);
void put_floating(MessageStream& out, long double value);
void put_pointer(MessageStream& out, const void* value);
void put_manipulator(MessageStream& out, std::ostream& (*manipulator)(std::ostream&));
void put_manipulator(MessageStream& out, std::ios_base& (*manipulator)(std::ios_base&));

// Writes a value with its own operator<<; the library's stream is complete
// only where this is instantiated for a type that has one.
template <typename T>
void stream_with_operator(std::ostream& out, const void* value) {
    out << *static_cast<const T*>(value);
}

// A text built from streamed pieces, as std::ostream would write them: a
// check's message, a context line. Nothing is allocated until a piece comes.
class StreamedText {
public:
    StreamedText() = default;
    StreamedText(const StreamedText&) = delete;
    StreamedText& operator=(const StreamedText&) = delete;
    ~StreamedText() {
        if (out_ != nullptr) delete_message_stream(out_);
    }

    template <typename T>
    StreamedText& operator<<(const T& value) {
        MessageStream& out = stream();
        if constexpr (CString<T>) {
            if (value == nullptr) {
                put_text(out, "nullptr", 7);
            } else {
                const TextView text = text_of(value);
                put_text(out, text.data, text.size);
            }
        } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
            const char* text = value;
            std::size_t size = 0;
            while (size < std::extent_v<T> && text[size] != '\0') ++size;
            put_text(out, text, size);
        } else if constexpr (TextLike<T>) {
            put_text(out, value.data(), static_cast<std::size_t>(value.size()));
        } else if constexpr (std::is_same_v<T, bool>) {
            put_bool(out, value);
        } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                             std::is_same_v<T, unsigned char>) {
            put_char(out, static_cast<char>(value));
        } else if constexpr (std::is_enum_v<T> && Streamable<T>) {
            stream_with_operator<T>(message_ostream(out), &value);
        } else if constexpr (std::is_integral_v<T> || (std::is_enum_v<T> && std::is_convertible_v<T, long long>)) {
            if constexpr (std::is_signed_v<T> || std::is_enum_v<T>) {
                put_signed(out, static_cast<long long>(value));
            } else {
                put_unsigned(out, static_cast<unsigned long long>(value));
            }
        } else if constexpr (std::is_same_v<T, long double>) {
            put_floating(out, value);
        } else if constexpr (std::is_floating_point_v<T>) {
            put_floating(out, static_cast<double>(value));
        } else if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
            put_pointer(out, static_cast<const void*>(value));
        } else {
            stream_with_operator<T>(message_ostream(out), &value);
        }
        return *this;
    }
    // Manipulators such as std::endl and std::hex.
    StreamedText& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        put_manipulator(stream(), manipulator);
        return *this;
    }
    StreamedText& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        put_manipulator(stream(), manipulator);
        return *this;
    }
    // The pieces so far; null when none came.
    const MessageStream* pieces() const noexcept { return out_; }

private:
    MessageStream& stream() {
        if (out_ == nullptr) out_ = new_message_stream();
        return *out_;
    }
    MessageStream* out_ = nullptr;
};

// The optional message streamed after a check.
using CheckMessage = StreamedText;

// ---------------------------------------------------------------------------
// Raising and recording
// ---------------------------------------------------------------------------

// Raises (or, for a non-fatal check, records) the failure of a check once
// its message is complete: `CheckRaiser{...} & CheckMessage{} << a << b`
// streams first, since << binds tighter than &.
struct CheckRaiser {
    CheckSite site;
    CheckOutcome outcome;
};
struct CheckRecorder {
    CheckSite site;
    CheckOutcome outcome;
};
[[noreturn]] void raise_check_failure(const CheckSite& site, const CheckOutcome& outcome,
                                      const StreamedText& message);
// Records the failure for the running test, writing its report now; outside
// a test (nothing to record it for) it is raised instead.
void record_check_failure(const CheckSite& site, const CheckOutcome& outcome, const StreamedText& message);
// Out of line, so that the function holding the check keeps a frame of its
// own in a backtrace, at the check's line.
[[noreturn]] void operator&(const CheckRaiser& raiser, const CheckMessage& message);
void operator&(const CheckRecorder& recorder, const CheckMessage& message);

// ---------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------

// One entry of the calling thread's context: a scoped message or a marked
// call site. Entries link themselves into a per-thread stack while they
// live; a failing check writes them out, oldest first.
class ContextFrame {
public:
    ContextFrame(const ContextFrame&) = delete;
    ContextFrame& operator=(const ContextFrame&) = delete;
    // Appends this entry's line (without its indentation) to `out`.
    virtual void describe(TextBuffer& out) const = 0;
    const ContextFrame* outer() const { return outer_; }

protected:
    ContextFrame();
    ~ContextFrame();

private:
    ContextFrame* outer_;
};

// "context: " and the streamed pieces.
void append_context_line(TextBuffer& out, const StreamedText& text);

// A scoped message; `write` streams its pieces into a StreamedText.
template <typename F>
class ContextMessage final : public ContextFrame {
public:
    explicit ContextMessage(F write) : write_(write) {}
    void describe(TextBuffer& out) const override {
        StreamedText text;
        write_(text);
        append_context_line(out, text);
    }

private:
    F write_;
};

template <typename F>
ContextMessage<F> make_context(F write) {
    return ContextMessage<F>(write);
}

// A marked call site; lives until the end of the full expression that holds
// the call.
class CallSite final : public ContextFrame {
public:
    CallSite(const CheckSite& site, const char* call) : site_(site), call_(call) {}
    void describe(TextBuffer& out) const override;

private:
    CheckSite site_;
    const char* call_;
};

// ---------------------------------------------------------------------------
// Showing values
// ---------------------------------------------------------------------------

// The library's part: a value's text is built in a TextBuffer.
void append_raw(TextBuffer& out, const char* text);
void append_quoted(TextBuffer& out, const char* data, std::size_t size);
void append_char(TextBuffer& out, char c);
void append_bool(TextBuffer& out, bool value);
void append_signed(TextBuffer& out, long long value);
void append_unsigned(TextBuffer& out, unsigned long long value);
void append_floating(TextBuffer& out, double value);
void append_floating(TextBuffer& out, long double value);
// "{object of type T}" (and "nullopt" for std::nullopt).
void append_unprintable(TextBuffer& out, const std::type_info& type);
// Streams the value with `write` (its own operator<<) into a library stream;
// a throwing operator<< gives the placeholder naming `type` and what it threw.
void append_streamed(TextBuffer& out, const void* value, void (*write)(std::ostream&, const void*),
                     const std::type_info& type);

inline constexpr std::size_t kShownRangeElements = 32;

template <typename T>
void write_value(TextBuffer& out, const T& value);

template <typename T>
void write_range(TextBuffer& out, const T& range) {
    append_raw(out, "[");
    std::size_t shown = 0;
    for (const auto& element : range) {
        if (shown != 0) append_raw(out, ", ");
        if (shown == kShownRangeElements) {
            append_raw(out, "...");
            break;
        }
        write_value(out, element);
        ++shown;
    }
    append_raw(out, "]");
}

template <typename T>
void write_value(TextBuffer& out, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        append_raw(out, "nullptr");
    } else if constexpr (CString<T> || CharArray<T>) {
        const TextView text = text_of(value);
        if (text.null) {
            append_raw(out, "nullptr");
        } else {
            append_quoted(out, text.data, text.size);
        }
    } else if constexpr (TextLike<T>) {
        append_quoted(out, value.data(), static_cast<std::size_t>(value.size()));
    } else if constexpr (Utf8TextLike<T>) {
        append_quoted(out, reinterpret_cast<const char*>(value.data()), static_cast<std::size_t>(value.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
        append_bool(out, value);
    } else if constexpr (std::is_same_v<T, char>) {
        append_char(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        // Bytes and wide characters too: their number.
        if constexpr (std::is_signed_v<T>) {
            append_signed(out, static_cast<long long>(value));
        } else {
            append_unsigned(out, static_cast<unsigned long long>(value));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if constexpr (std::is_same_v<T, long double>) {
            append_floating(out, value);
        } else {
            append_floating(out, static_cast<double>(value));
        }
    } else if constexpr (OptionalLike<T> && !Range<T>) {
        if (value.has_value()) {
            append_raw(out, "optional(");
            write_value(out, *value);
            append_raw(out, ")");
        } else {
            append_raw(out, "nullopt");
        }
    } else if constexpr (Streamable<T>) {
        append_streamed(out, &value, &stream_with_operator<T>, typeid(T));
    } else if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        if constexpr (std::is_signed_v<U>) {
            append_signed(out, static_cast<long long>(value));
        } else {
            append_unsigned(out, static_cast<unsigned long long>(value));
        }
    } else if constexpr (PairLike<T> && !Range<T>) {
        append_raw(out, "(");
        write_value(out, value.first);
        append_raw(out, ", ");
        write_value(out, value.second);
        append_raw(out, ")");
    } else if constexpr (Range<T>) {
        write_range(out, value);
    } else {
        append_unprintable(out, typeid(T));
    }
}

// The writer of one type's values, for the library to call when it needs the
// text: only then is any of it built.
using ValueWriter = void (*)(TextBuffer&, const void*);

template <typename T>
void write_erased(TextBuffer& out, const void* value) {
    write_value(out, *static_cast<const T*>(value));
}

// ---------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------

enum class Relation { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// Integers by value, whatever their signedness.
template <typename A, typename B>
constexpr bool integer_equal(A a, B b) noexcept {
    if constexpr (std::is_signed_v<A> == std::is_signed_v<B>) {
        return a == b;
    } else if constexpr (std::is_signed_v<A>) {
        return a >= 0 && static_cast<std::make_unsigned_t<A>>(a) == b;
    } else {
        return b >= 0 && a == static_cast<std::make_unsigned_t<B>>(b);
    }
}
template <typename A, typename B>
constexpr bool integer_less(A a, B b) noexcept {
    if constexpr (std::is_signed_v<A> == std::is_signed_v<B>) {
        return a < b;
    } else if constexpr (std::is_signed_v<A>) {
        return a < 0 || static_cast<std::make_unsigned_t<A>>(a) < b;
    } else {
        return b >= 0 && a < static_cast<std::make_unsigned_t<B>>(b);
    }
}

// The order of two texts by their bytes (as unsigned values): below zero,
// zero or above zero.
int compare_texts(const char* left, std::size_t left_size, const char* right, std::size_t right_size) noexcept;

template <Relation R>
constexpr bool holds_order(int order) noexcept {
    if constexpr (R == Relation::Equal) {
        return order == 0;
    } else if constexpr (R == Relation::NotEqual) {
        return order != 0;
    } else if constexpr (R == Relation::Less) {
        return order < 0;
    } else if constexpr (R == Relation::LessEqual) {
        return order <= 0;
    } else if constexpr (R == Relation::Greater) {
        return order > 0;
    } else {
        return order >= 0;
    }
}

// Compared as texts: a C string with another or with a text object, or two
// text objects.
template <typename A, typename B>
inline constexpr bool is_text_pair_v = (CStringOperand<A> && (CStringOperand<B> || TextLike<B>)) ||
                                       (CStringOperand<B> && TextLike<A>) || (TextLike<A> && TextLike<B>);

template <Relation R, typename A, typename B>
bool holds(const A& a, const B& b) {
    if constexpr (is_plain_integer_v<A> && is_plain_integer_v<B>) {
        if constexpr (R == Relation::Equal) {
            return integer_equal(a, b);
        } else if constexpr (R == Relation::NotEqual) {
            return !integer_equal(a, b);
        } else if constexpr (R == Relation::Less) {
            return integer_less(a, b);
        } else if constexpr (R == Relation::LessEqual) {
            return !integer_less(b, a);
        } else if constexpr (R == Relation::Greater) {
            return integer_less(b, a);
        } else {
            return !integer_less(a, b);
        }
    } else if constexpr (is_text_pair_v<A, B>) {
        // Text by content. A null pointer is a value of its own: equal only
        // to another null pointer, and in no order with any text.
        const TextView left = text_of(a);
        const TextView right = text_of(b);
        if (left.null || right.null) {
            const bool same = left.null && right.null;
            if constexpr (R == Relation::Equal) {
                return same;
            } else if constexpr (R == Relation::NotEqual) {
                return !same;
            } else {
                return false;
            }
        }
        return holds_order<R>(compare_texts(left.data, left.size, right.data, right.size));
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

// The failure of a comparison: both values, written by the library with the
// writers given.
CheckOutcome comparison_failure(const char* check, const void* left, ValueWriter write_left, const void* right,
                                ValueWriter write_right);
// Two texts unequal: quoted, or the lines that differ when both hold a line
// break.
CheckOutcome text_equality_failure(const char* check, TextView left, TextView right);

// Two sequences: their sizes and the elements around the first difference
// (at `first_difference`, or where the element texts first differ when the
// elements cannot be compared). `collect` adds a range's element texts.
inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
using RangeCollector = void (*)(TextList&, const void*);
CheckOutcome sequence_failure(const char* check, const void* left, RangeCollector collect_left, const void* right,
                              RangeCollector collect_right, std::size_t first_difference);
void add_element(TextList& list, const void* element, ValueWriter write);

template <typename T>
void collect_elements(TextList& list, const void* range) {
    for (const auto& element : *static_cast<const T*>(range)) {
        add_element(list, &element, &write_erased<std::remove_cvref_t<decltype(element)>>);
    }
}

// Ranges shown element by element (not text, not streamable themselves).
template <typename T>
inline constexpr bool is_sequence_v = Range<T> && !TextLike<T> && !Utf8TextLike<T> && !CharArray<T> && !Streamable<T>;

// The first element of a range and its end, for an array or a container.
template <typename T>
auto range_begin(const T& range) {
    if constexpr (std::is_array_v<T>) {
        return range + 0;
    } else {
        return range.begin();
    }
}
template <typename T>
auto range_end(const T& range) {
    if constexpr (std::is_array_v<T>) {
        return range + std::extent_v<T>;
    } else {
        return range.end();
    }
}

template <typename A, typename B>
CheckOutcome sequence_difference(const A& a, const B& b, const char* check) {
    std::size_t first = kNoIndex;
    if constexpr (requires { static_cast<bool>(*range_begin(a) == *range_begin(b)); }) {
        std::size_t index = 0;
        auto l = range_begin(a);
        auto r = range_begin(b);
        const auto l_end = range_end(a);
        const auto r_end = range_end(b);
        while (l != l_end && r != r_end && holds<Relation::Equal>(*l, *r)) {
            ++l;
            ++r;
            ++index;
        }
        first = index;
    }
    return sequence_failure(check, &a, &collect_elements<A>, &b, &collect_elements<B>, first);
}

// Reached only when the comparison did not hold.
template <Relation R, typename A, typename B>
CheckOutcome comparison_failed(const A& a, const B& b, const char* check) {
    if constexpr (R == Relation::Equal && is_sequence_v<A> && is_sequence_v<B>) {
        return sequence_difference(a, b, check);
    } else if constexpr (R == Relation::Equal && is_text_pair_v<A, B>) {
        return text_equality_failure(check, text_of(a), text_of(b));
    } else {
        return comparison_failure(check, &a, &write_erased<A>, &b, &write_erased<B>);
    }
}

template <Relation R, typename A, typename B>
CheckOutcome compare(const A& a, const B& b, const char* check) {
    if (holds<R>(a, b)) return CheckOutcome();
    return comparison_failed<R>(a, b, check);
}

// Floating-point closeness, in the library.
CheckOutcome near_absolute(double a, double b, double tolerance, const char* check);
CheckOutcome near_relative(double a, double b, double relative, const char* check);

// ---------------------------------------------------------------------------
// Decomposition: CHECK(a op b)
// ---------------------------------------------------------------------------

// `Decomposer{} <= a op b` parses as `(Decomposer{} <= a) op b` for the
// comparisons, since <= binds tighter than == and != and as tight as the
// others (left to right); anything else of lower precedence (&&, ||, ?:)
// sees a value that converts to bool.
template <typename A>
class Operand;

// A value of type T in an unevaluated operand (as std::declval).
template <typename T>
std::add_rvalue_reference_t<T> declared_value() noexcept;

struct Decomposer {
    template <typename A>
    Operand<A> operator<=(const A& a) const {
        return Operand<A>(a);
    }
};

// A finished single comparison: whether it held and both values.
template <Relation R, typename A, typename B>
class Comparison {
public:
    Comparison(const A& a, const B& b) : a_(a), b_(b), held_(holds<R>(a, b)) {}
    explicit operator bool() const { return held_; }
    CheckOutcome outcome(const char* check) const {
        if (held_) return CheckOutcome();
        return comparison_failed<R>(a_, b_, check);
    }

private:
    const A& a_;
    const B& b_;
    bool held_;
};

template <typename A>
class Operand {
public:
    explicit Operand(const A& a) : a_(a) {}
    explicit operator bool() const { return static_cast<bool>(a_); }
    const A& value() const { return a_; }

    template <typename B>
    Comparison<Relation::Equal, A, B> operator==(const B& b) const {
        return {a_, b};
    }
    template <typename B>
    Comparison<Relation::NotEqual, A, B> operator!=(const B& b) const {
        return {a_, b};
    }
    template <typename B>
    Comparison<Relation::Less, A, B> operator<(const B& b) const {
        return {a_, b};
    }
    template <typename B>
    Comparison<Relation::LessEqual, A, B> operator<=(const B& b) const {
        return {a_, b};
    }
    template <typename B>
    Comparison<Relation::Greater, A, B> operator>(const B& b) const {
        return {a_, b};
    }
    template <typename B>
    Comparison<Relation::GreaterEqual, A, B> operator>=(const B& b) const {
        return {a_, b};
    }
    // Bitwise operators bind less tightly than the comparisons but more
    // than &&: CHECK(flags & kBit) is a plain condition.
    template <typename B>
    auto operator&(const B& b) const -> decltype(declared_value<const A&>() & b) {
        return a_ & b;
    }
    template <typename B>
    auto operator|(const B& b) const -> decltype(declared_value<const A&>() | b) {
        return a_ | b;
    }
    template <typename B>
    auto operator^(const B& b) const -> decltype(declared_value<const A&>() ^ b) {
        return a_ ^ b;
    }

private:
    const A& a_;
};

// The outcome of a decomposed condition: a comparison shows its values, a
// lone value or any other expression only the check as written.
template <Relation R, typename A, typename B>
CheckOutcome decomposed_outcome(const Comparison<R, A, B>& comparison, const char* check) {
    return comparison.outcome(check);
}
template <typename A>
CheckOutcome decomposed_outcome(const Operand<A>& operand, const char* check) {
    if (static_cast<bool>(operand.value())) return CheckOutcome();
    return plain_failure(check);
}
template <typename T>
CheckOutcome decomposed_outcome(const T& value, const char* check) {
    if (static_cast<bool>(value)) return CheckOutcome();
    return plain_failure(check);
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
        return CheckOutcome();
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

// The decomposition `Decomposer{} <= a == b` is what it looks like to
// -Wparentheses, which the check's condition is therefore spared.
#if defined(__GNUC__) || defined(__clang__)
#define RUNNER_DETAIL_PARENTHESES_OFF \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wparentheses\"")
#define RUNNER_DETAIL_PARENTHESES_ON _Pragma("GCC diagnostic pop")
#else
#define RUNNER_DETAIL_PARENTHESES_OFF
#define RUNNER_DETAIL_PARENTHESES_ON
#endif

// `on_failure` is CheckRaiser (fatal) or CheckRecorder (non-fatal).
#define RUNNER_DETAIL_CHECK_WITH(on_failure, outcome_expr)                                                \
    RUNNER_DETAIL_CLOSED_IF                                                                               \
    if (::runner::detail::CheckOutcome runner_check_outcome_ = (outcome_expr)) {                          \
    } else                                                                                                \
        ::runner::detail::on_failure{RUNNER_DETAIL_CHECK_SITE, static_cast<::runner::detail::CheckOutcome&&>(runner_check_outcome_)} &     \
            ::runner::detail::CheckMessage {}

#define RUNNER_DETAIL_TRUE(on_failure, outcome_expr)                                                      \
    RUNNER_DETAIL_CLOSED_IF                                                                               \
    RUNNER_DETAIL_PARENTHESES_OFF                                                                         \
    if (::runner::detail::CheckOutcome runner_check_outcome_ = (outcome_expr)) RUNNER_DETAIL_PARENTHESES_ON { \
    } else                                                                                                \
        ::runner::detail::on_failure{RUNNER_DETAIL_CHECK_SITE, static_cast<::runner::detail::CheckOutcome&&>(runner_check_outcome_)} &     \
            ::runner::detail::CheckMessage {}

// The public macros hand their operands to the helpers only inside
// parentheses: an operand that expands to text with commas (a macro making a
// braced initialiser, a lambda holding another check) is never split into
// several macro arguments on the way.
#define RUNNER_DETAIL_RELATION(relation) ::runner::detail::compare<::runner::detail::Relation::relation>
#define RUNNER_DETAIL_THROWS(...) ::runner::detail::check_throws<__VA_ARGS__>

#define RUNNER_CHECK(...) \
    RUNNER_DETAIL_TRUE(CheckRaiser, ::runner::detail::decomposed_outcome(::runner::detail::Decomposer{} <= __VA_ARGS__, "RUNNER_CHECK(" #__VA_ARGS__ ")"))
#define RUNNER_CHECK_EQ(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(Equal)((a), (b), "RUNNER_CHECK_EQ(" #a ", " #b ")"))
#define RUNNER_CHECK_NE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(NotEqual)((a), (b), "RUNNER_CHECK_NE(" #a ", " #b ")"))
#define RUNNER_CHECK_LT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(Less)((a), (b), "RUNNER_CHECK_LT(" #a ", " #b ")"))
#define RUNNER_CHECK_LE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(LessEqual)((a), (b), "RUNNER_CHECK_LE(" #a ", " #b ")"))
#define RUNNER_CHECK_GT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(Greater)((a), (b), "RUNNER_CHECK_GT(" #a ", " #b ")"))
#define RUNNER_CHECK_GE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(GreaterEqual)((a), (b), "RUNNER_CHECK_GE(" #a ", " #b ")"))
#define RUNNER_CHECK_NEAR(a, b, tolerance) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, ::runner::detail::near_absolute(static_cast<double>(a), static_cast<double>(b), static_cast<double>(tolerance), "RUNNER_CHECK_NEAR(" #a ", " #b ", " #tolerance ")"))
#define RUNNER_CHECK_NEAR_REL(a, b, relative) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, ::runner::detail::near_relative(static_cast<double>(a), static_cast<double>(b), static_cast<double>(relative), "RUNNER_CHECK_NEAR_REL(" #a ", " #b ", " #relative ")"))
#define RUNNER_CHECK_THROWS_AS(expr, ...) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_THROWS(__VA_ARGS__)([&] { (void)(expr); }, "RUNNER_CHECK_THROWS_AS(" #expr ", " #__VA_ARGS__ ")"))

#define RUNNER_EXPECT(...) \
    RUNNER_DETAIL_TRUE(CheckRecorder, ::runner::detail::decomposed_outcome(::runner::detail::Decomposer{} <= __VA_ARGS__, "RUNNER_EXPECT(" #__VA_ARGS__ ")"))
#define RUNNER_EXPECT_EQ(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(Equal)((a), (b), "RUNNER_EXPECT_EQ(" #a ", " #b ")"))
#define RUNNER_EXPECT_NE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(NotEqual)((a), (b), "RUNNER_EXPECT_NE(" #a ", " #b ")"))
#define RUNNER_EXPECT_LT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(Less)((a), (b), "RUNNER_EXPECT_LT(" #a ", " #b ")"))
#define RUNNER_EXPECT_LE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(LessEqual)((a), (b), "RUNNER_EXPECT_LE(" #a ", " #b ")"))
#define RUNNER_EXPECT_GT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(Greater)((a), (b), "RUNNER_EXPECT_GT(" #a ", " #b ")"))
#define RUNNER_EXPECT_GE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(GreaterEqual)((a), (b), "RUNNER_EXPECT_GE(" #a ", " #b ")"))
#define RUNNER_EXPECT_NEAR(a, b, tolerance) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, ::runner::detail::near_absolute(static_cast<double>(a), static_cast<double>(b), static_cast<double>(tolerance), "RUNNER_EXPECT_NEAR(" #a ", " #b ", " #tolerance ")"))
#define RUNNER_EXPECT_NEAR_REL(a, b, relative) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, ::runner::detail::near_relative(static_cast<double>(a), static_cast<double>(b), static_cast<double>(relative), "RUNNER_EXPECT_NEAR_REL(" #a ", " #b ", " #relative ")"))
#define RUNNER_EXPECT_THROWS_AS(expr, ...) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_THROWS(__VA_ARGS__)([&] { (void)(expr); }, "RUNNER_EXPECT_THROWS_AS(" #expr ", " #__VA_ARGS__ ")"))

#define RUNNER_DETAIL_CHECK_CAT_(a, b) a##b
#define RUNNER_DETAIL_CHECK_CAT(a, b) RUNNER_DETAIL_CHECK_CAT_(a, b)

// A scoped message, until the end of the enclosing block: one per line.
#define RUNNER_CONTEXT(...)                                                                         \
    const auto RUNNER_DETAIL_CHECK_CAT(runner_context_, __LINE__) = ::runner::detail::make_context( \
        [&](::runner::detail::StreamedText& runner_context_text_) { runner_context_text_ << __VA_ARGS__; })
// A marked call: the value of the expression, with the call site in the
// context of every check that fails while it is evaluated.
#define RUNNER_TRACE_CALL(...) \
    (::runner::detail::CallSite{RUNNER_DETAIL_CHECK_SITE, #__VA_ARGS__}, void(), (__VA_ARGS__))

#if !defined(RUNNER_NO_SHORT_MACROS)
#define CHECK(...) \
    RUNNER_DETAIL_TRUE(CheckRaiser, ::runner::detail::decomposed_outcome(::runner::detail::Decomposer{} <= __VA_ARGS__, "CHECK(" #__VA_ARGS__ ")"))
#define CHECK_EQ(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(Equal)((a), (b), "CHECK_EQ(" #a ", " #b ")"))
#define CHECK_NE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(NotEqual)((a), (b), "CHECK_NE(" #a ", " #b ")"))
#define CHECK_LT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(Less)((a), (b), "CHECK_LT(" #a ", " #b ")"))
#define CHECK_LE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(LessEqual)((a), (b), "CHECK_LE(" #a ", " #b ")"))
#define CHECK_GT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(Greater)((a), (b), "CHECK_GT(" #a ", " #b ")"))
#define CHECK_GE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_RELATION(GreaterEqual)((a), (b), "CHECK_GE(" #a ", " #b ")"))
#define CHECK_NEAR(a, b, tolerance) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, ::runner::detail::near_absolute(static_cast<double>(a), static_cast<double>(b), static_cast<double>(tolerance), "CHECK_NEAR(" #a ", " #b ", " #tolerance ")"))
#define CHECK_NEAR_REL(a, b, relative) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, ::runner::detail::near_relative(static_cast<double>(a), static_cast<double>(b), static_cast<double>(relative), "CHECK_NEAR_REL(" #a ", " #b ", " #relative ")"))
#define CHECK_THROWS_AS(expr, ...) \
    RUNNER_DETAIL_CHECK_WITH(CheckRaiser, RUNNER_DETAIL_THROWS(__VA_ARGS__)([&] { (void)(expr); }, "CHECK_THROWS_AS(" #expr ", " #__VA_ARGS__ ")"))

#define EXPECT(...) \
    RUNNER_DETAIL_TRUE(CheckRecorder, ::runner::detail::decomposed_outcome(::runner::detail::Decomposer{} <= __VA_ARGS__, "EXPECT(" #__VA_ARGS__ ")"))
#define EXPECT_EQ(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(Equal)((a), (b), "EXPECT_EQ(" #a ", " #b ")"))
#define EXPECT_NE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(NotEqual)((a), (b), "EXPECT_NE(" #a ", " #b ")"))
#define EXPECT_LT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(Less)((a), (b), "EXPECT_LT(" #a ", " #b ")"))
#define EXPECT_LE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(LessEqual)((a), (b), "EXPECT_LE(" #a ", " #b ")"))
#define EXPECT_GT(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(Greater)((a), (b), "EXPECT_GT(" #a ", " #b ")"))
#define EXPECT_GE(a, b) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_RELATION(GreaterEqual)((a), (b), "EXPECT_GE(" #a ", " #b ")"))
#define EXPECT_NEAR(a, b, tolerance) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, ::runner::detail::near_absolute(static_cast<double>(a), static_cast<double>(b), static_cast<double>(tolerance), "EXPECT_NEAR(" #a ", " #b ", " #tolerance ")"))
#define EXPECT_NEAR_REL(a, b, relative) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, ::runner::detail::near_relative(static_cast<double>(a), static_cast<double>(b), static_cast<double>(relative), "EXPECT_NEAR_REL(" #a ", " #b ", " #relative ")"))
#define EXPECT_THROWS_AS(expr, ...) \
    RUNNER_DETAIL_CHECK_WITH(CheckRecorder, RUNNER_DETAIL_THROWS(__VA_ARGS__)([&] { (void)(expr); }, "EXPECT_THROWS_AS(" #expr ", " #__VA_ARGS__ ")"))

#define CONTEXT(...) RUNNER_CONTEXT(__VA_ARGS__)
#define TRACE_CALL(...) RUNNER_TRACE_CALL(__VA_ARGS__)
#endif
