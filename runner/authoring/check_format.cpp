// The formatting behind the checks, compiled once here so that the public
// header stays light: streamed messages, value texts, closeness of floating
// point numbers, sequence and line diffs.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/check.hpp"
#include "cli/joined.hpp"

namespace runner::detail {

// ---------------------------------------------------------------------------
// Streamed texts
// ---------------------------------------------------------------------------

class MessageStream {
public:
    // Every put_* call writes into this one stream, so format state set by a manipulator carries
    // on to later pieces of the same message: after std::hex, 255 is written as ff.
    std::ostringstream out;
};

MessageStream* new_message_stream() { return new MessageStream; }
void delete_message_stream(MessageStream* stream) noexcept { delete stream; }
std::ostream& message_ostream(MessageStream& stream) { return stream.out; }
std::string streamed_text(const StreamedText& text) {
    const MessageStream* pieces = text.pieces();
    return pieces == nullptr ? std::string() : pieces->out.str();
}

void put_text(MessageStream& out, const char* data, std::size_t size) {
    out.out << std::string_view(data, size);
}
void put_char(MessageStream& out, char c) { out.out << c; }
// Written with the stream's own formatting, so true shows as 1 unless std::boolalpha was streamed
// first; a value text spells it out through append_bool instead.
void put_bool(MessageStream& out, bool value) { out.out << value; }
void put_signed(MessageStream& out, long long value) { out.out << value; }
void put_unsigned(MessageStream& out, unsigned long long value) { out.out << value; }
void put_floating(MessageStream& out, double value) { out.out << value; }
void put_floating(MessageStream& out, long double value) { out.out << value; }
void put_pointer(MessageStream& out, const void* value) { out.out << value; }
// The two overloads cover both manipulator shapes: std::endl and std::flush take an ostream,
// std::hex and its kind take an ios_base. A std::endl leaves its newline at the end of the
// message.
void put_manipulator(MessageStream& out, std::ostream& (*manipulator)(std::ostream&)) { out.out << manipulator; }
void put_manipulator(MessageStream& out, std::ios_base& (*manipulator)(std::ios_base&)) { out.out << manipulator; }

// ---------------------------------------------------------------------------
// Value texts
// ---------------------------------------------------------------------------

void append_raw(TextBuffer& out, const char* text) { out.text += text; }
void append_quoted(TextBuffer& out, const char* data, std::size_t size) {
    out.text += quoted_string(std::string_view(data, size));
}
void append_char(TextBuffer& out, char c) { out.text += quoted_char(c); }
void append_bool(TextBuffer& out, bool value) { out.text += value ? "true" : "false"; }
void append_signed(TextBuffer& out, long long value) {
    // The magnitude as unsigned: also right for the most negative value.
    const auto bits = static_cast<unsigned long long>(value);
    if (value < 0) out.text += '-';
    // For the most negative long long, bits is 2 to the 63rd and 0 - bits wraps back to the same
    // value, giving the digits 9223372036854775808; negating value itself would overflow.
    out.text += DecimalDigits(value < 0 ? 0 - bits : bits);
}
void append_unsigned(TextBuffer& out, unsigned long long value) { out.text += DecimalDigits(value); }
void append_floating(TextBuffer& out, double value) { out.text += floating_text(value); }
void append_floating(TextBuffer& out, long double value) { out.text += floating_text(value); }
void append_unprintable(TextBuffer& out, const std::type_info& type) {
    // std::nullopt has nothing to show it by but its name.
    out.text += type == typeid(std::nullopt_t) ? std::string("nullopt") : unprintable_text(type);
}

// The value is written into a local stream and appended only once write returns, so an operator<<
// that throws part way leaves no partial text in out. The catch (...) also takes non-std throws
// such as an int.
void append_streamed(TextBuffer& out, const void* value, void (*write)(std::ostream&, const void*),
                     const std::type_info& type) {
    try {
        std::ostringstream stream;
        write(stream, value);
        out.text += stream.str();
    } catch (...) {
        out.text += print_failure_text(type);
    }
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

int compare_texts(const char* left, std::size_t left_size, const char* right, std::size_t right_size) noexcept {
    // std::string_view compares bytes as unsigned values, like memcmp.
    return std::string_view(left, left_size).compare(std::string_view(right, right_size));
}

CheckOutcome text_equality_failure(const char* check, TextView left, TextView right) {
    const std::string_view l(left.data, left.size);
    const std::string_view r(right.data, right.size);
    // A line diff is chosen only when neither side is null and both hold a line break: "a\r\nb"
    // against "a\nb" gets one, while "ab" against "a\nb" gets the two quoted values.
    if (!left.null && !right.null && l.find('\n') != std::string_view::npos && r.find('\n') != std::string_view::npos) {
        return text_lines_failure(check, l, r);
    }
    return failed_check(check, "  left:  " + (left.null ? std::string("nullptr") : quoted_string(l)) +
                                   "\n  right: " + (right.null ? std::string("nullptr") : quoted_string(r)));
}

// ---------------------------------------------------------------------------
// Floating point
// ---------------------------------------------------------------------------

namespace {

CheckOutcome near_failure(const char* check, double a, double b, std::string tolerance) {
    return failed_check(check, "  left:       " + floating_text(a) + "\n  right:      " + floating_text(b) +
                                           "\n  difference: " + floating_text(std::fabs(a - b)) +
                                           "\n  tolerance:  " + tolerance);
}

}  // namespace

// NaN is close to nothing: every comparison with it is false.
CheckOutcome near_absolute(double a, double b, double tolerance, const char* check) {
    if (std::fabs(a - b) <= tolerance) return {};
    return near_failure(check, a, b, floating_text(tolerance));
}

CheckOutcome near_relative(double a, double b, double relative, const char* check) {
    // The scale is the larger magnitude, which makes the check symmetric in a and b: 100 against
    // 102 at 0.01 gives scale 102 and tolerance 1.02, which a difference of 2 exceeds. With 0 on
    // one side the tolerance is a fraction of the other value alone.
    const double scale = std::max(std::fabs(a), std::fabs(b));
    const double tolerance = relative * scale;
    if (std::fabs(a - b) <= tolerance) return {};
    return near_failure(check, a, b, floating_text(tolerance) + " (" + floating_text(relative) + " of " +
                                         floating_text(scale) + ")");
}

// ---------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------

class TextList {
public:
    std::vector<std::string> texts;
};

void add_element(TextList& list, const void* element, ValueWriter write) {
    TextBuffer text;
    write(text, element);
    list.texts.push_back(std::move(text.text));
}

namespace {

// Elements shown before and after the first difference.
constexpr std::size_t kBefore = 3;
constexpr std::size_t kAfter = 3;

// The line always starts with the element count; then comes a window of up to kBefore elements
// before index, the one at index and up to kAfter after it, with "..." for elements cut off at
// either end. For 40 elements and index 37, from is 34 and to is min(40, 41) = 40. An empty side
// gives from 0 and to 0, so only its count shows.
std::string window_line(const char* side, const std::vector<std::string>& texts, std::size_t index) {
    std::string line = joined({"  ", side, DecimalDigits(texts.size()), texts.size() == 1 ? " element" : " elements"});
    const std::size_t from = index > kBefore ? index - kBefore : 0;
    const std::size_t to = std::min(texts.size(), index + kAfter + 1);
    if (from >= to) return line;
    append_joined(line, {", from index ", DecimalDigits(from), ": ["});
    if (from > 0) line += "..., ";
    for (std::size_t i = from; i < to; ++i) {
        if (i != from) line += ", ";
        line += texts[i];
    }
    if (to < texts.size()) line += ", ...";
    line += ']';
    return line;
}

}  // namespace

CheckOutcome sequence_failure(const char* check, const void* left_range, RangeCollector collect_left,
                              const void* right_range, RangeCollector collect_right, std::size_t first_difference) {
    TextList left;
    collect_left(left, left_range);
    TextList right;
    collect_right(right, right_range);
    const std::vector<std::string>& l = left.texts;
    const std::vector<std::string>& r = right.texts;
    std::size_t index = first_difference;
    // Without a given index, the first difference is where the element texts first differ or where
    // the shorter side ends; elements that print alike count as equal here.
    if (index == kNoIndex) {
        index = 0;
        while (index < l.size() && index < r.size() && l[index] == r[index]) ++index;
    }
    std::string details = window_line("left:  ", l, index);
    details += '\n';
    details += window_line("right: ", r, index);
    details += '\n';
    // When both sides have the index, both elements are shown. When one side has it, that side is
    // named. When neither has it, the index lies past both ends, which is where the search above
    // ends up if the sizes are equal and every element text matches.
    if (index < l.size() && index < r.size()) {
        append_joined(details, {"  first difference at index ", DecimalDigits(index), ": ", l[index], " vs ", r[index]});
    } else if (index < l.size() || index < r.size()) {
        append_joined(details, {"  first difference at index ", DecimalDigits(index), ": ",
                                index < l.size() ? "only left has it" : "only right has it"});
    } else {
        details += "  the elements differ but print the same";
    }
    return failed_check(check, std::move(details));
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

namespace {

// Each '\n' ends a line, and the rest after the last one is always pushed as the final line, even
// when empty: "a\nb" gives "a" and "b", "a\n" gives "a" and "", and "" gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The longest common subsequence table is quadratic: beyond this many cells
// the lines between the common start and end are shown as removed and added.
constexpr std::size_t kMaxDiffCells = 4'000'000;

// A line as it stands, or quoted and escaped when it holds a control
// character (a carriage return, an escape) that would garble the report.
void add_line(std::string& out, char mark, std::string_view line) {
    out += "\n    ";
    out += mark;
    out += ' ';
    // Tab and every byte from 0x20 up, except DEL, count as plain. So UTF-8 bytes above 0x7F stay
    // as they are, while "a\r" is shown quoted and escaped.
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
    out += plain ? std::string(line) : quoted_string(line);
}

}  // namespace

CheckOutcome text_lines_failure(const char* check, std::string_view left, std::string_view right) {
    // A line break that ends both texts ends their last lines; it starts no
    // empty line of its own.
    if (!left.empty() && left.back() == '\n' && !right.empty() && right.back() == '\n') {
        left.remove_suffix(1);
        right.remove_suffix(1);
    }
    const std::vector<std::string_view> a = split_lines(left);
    const std::vector<std::string_view> b = split_lines(right);
    // Common lines at the start and the end need no table.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // The tail search only looks at lines the head did not take, so the two never overlap: for
    // "x\nx" against "x", head is 1 and tail stays 0, leaving one removed line.
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;

    std::string details = "  lines (- left, + right):";
    for (std::size_t i = 0; i < head; ++i) add_line(details, ' ', a[i]);
    // n times m is the table's size in cells; 3000 lines against 2000, for example, makes
    // 6,000,000 and skips the table.
    if (n * m <= kMaxDiffCells) {
        // lcs[i][j]: the longest common subsequence of a[head+i..] and b[head+j..].
        std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
        // Filled from the last row and column backwards so that the cells below and to the right
        // are ready; row n and column m stay 0 as the base for empty suffixes.
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                lcs[i][j] = a[head + i] == b[head + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
            }
        }
        // The walk keeps equal lines. Otherwise it removes the left line when that keeps at least
        // as long a common subsequence, so on a tie '-' comes before '+'. In the test's middles
        // the age lines differ and both choices keep 1, so the removed age line is shown before
        // the added one.
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                add_line(details, ' ', a[head + i]);
                ++i;
                ++j;
            } else if (j == m || (i < n && lcs[i + 1][j] >= lcs[i][j + 1])) {
                add_line(details, '-', a[head + i]);
                ++i;
            } else {
                add_line(details, '+', b[head + j]);
                ++j;
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) add_line(details, '-', a[head + i]);
        for (std::size_t j = 0; j < m; ++j) add_line(details, '+', b[head + j]);
    }
    for (std::size_t i = a.size() - tail; i < a.size(); ++i) add_line(details, ' ', a[i]);
    return failed_check(check, std::move(details));
}

}  // namespace runner::detail
