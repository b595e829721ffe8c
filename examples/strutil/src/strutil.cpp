/*
 * Implements the string helpers declared in strutil.hpp: trimming ASCII whitespace, splitting on
 * one character with empty fields kept, joining, non-overlapping replacement, ASCII upper-casing,
 * strict decimal int parsing and counting non-overlapping matches. The functions share no state
 * and do not call each other, except that trim uses the local whitespace test. trim returns a view
 * into the caller's text, so its result is valid only while that text lives; every other function
 * returns an owned string, vector or count.
 */
#include "strutil/strutil.hpp"

#include <climits>
#include <stdexcept>

namespace strutil {

namespace {

// Only space, tab, line feed and carriage return count; unlike std::isspace, vertical tab and form
// feed are kept by trim.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // Each separator closes one field, and the text after the last separator is always pushed,
        // even when empty: "a," gives "a" and "", "" gives one empty field, so n separators always
        // yield n+1 fields.
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) throw std::invalid_argument("replace_all: empty pattern");
    std::string result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        result += text.substr(start, at - start);
        result += to;
        // Resuming after the whole match is what prevents overlap: "aaa" with "aa"→"b" matches at
        // 0, resumes at 2, finds nothing, appends "a" and gives "ba".
        start = at + from.size();
    }
    result += text.substr(start);
    return result;
}

std::string to_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

int parse_int(std::string_view text) {
    std::string_view digits = text;
    // The sign is noted here but stripped on the next line, so "+" or "-" alone leaves no digits
    // and is rejected.
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) throw std::invalid_argument("not a number: \"" + std::string(text) + "\"");
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw std::invalid_argument("not a number: \"" + std::string(text) + "\"");
        value = value * 10 + (c - '0');
        // Magnitudes up to INT_MAX+1 are let through so that "-2147483648" can parse; stopping
        // here also keeps long digit strings from overflowing long long. "2147483648" reaches
        // exactly INT_MAX+1, survives the loop, and is refused below because it is positive.
        if (value > static_cast<long long>(INT_MAX) + 1) throw std::out_of_range("does not fit an int: " + std::string(text));
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("does not fit an int: " + std::string(text));
    return static_cast<int>(value);
}

std::size_t count(std::string_view text, std::string_view needle) {
    // An empty needle would match at every position without advancing, so it is answered with 0 up
    // front.
    if (needle.empty()) return 0;
    std::size_t n = 0;
    // Each search restarts past the previous match: "aaaa" with "aa" finds 0 and 2, giving 2.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

}  // namespace strutil
