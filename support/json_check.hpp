// Test support, not product code: a small strict JSON parser (RFC 8259) that
// the formatter tests and fuzz targets use to check the JSON report from the
// outside. It shares no code with the formatter.
//
// Strictness beyond the grammar, so that a line that passes is usable by any
// reader: the text must be valid UTF-8, a \u escape must not leave a lone
// surrogate, and an object must not repeat a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner::testing {

// Holds any JSON value in one struct; only the fields matching type are filled by the parser.
// Number keeps the source text, so no precision is lost. For an object, keys and values are
// parallel vectors in source order.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string number;  // the number's text as written
    std::string string;  // decoded, UTF-8
    std::vector<JsonValue> items;          // Array elements
    std::vector<std::string> keys;         // Object member names, in order
    std::vector<JsonValue> values;         // Object member values, same order

    // The member value under `key`, or nullptr.
    const JsonValue* find(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // A linear scan that returns the first match; parsed objects never hold a key twice,
            // because the parser rejects duplicates.
            if (keys[i] == key) return &values[i];
        }
        return nullptr;
    }
};

// On failure ok is false, error names the problem, and offset is the parser position when it
// stopped; value is then left default.
struct JsonParse {
    bool ok = false;
    std::string error;       // what was wrong, when !ok
    std::size_t offset = 0;  // byte offset of the problem
    JsonValue value;
};

namespace json_detail {

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Exactly one value, with white space allowed around it, must make up the whole text. Example:
    // "1 2" parses 1 and then fails with "trailing characters" at offset 2.
    JsonParse run() {
        JsonParse result;
        skip_ws();
        if (!parse_value(result.value, 0)) return failure();
        skip_ws();
        if (pos_ != s_.size()) {
            error_ = "trailing characters";
            return failure();
        }
        result.ok = true;
        return result;
    }

private:
    // Nesting past this depth fails instead of recursing further, which bounds stack use on deeply
    // nested input.
    static constexpr int kMaxDepth = 128;

    // Builds a fresh result, so no partly parsed value is returned with an error.
    JsonParse failure() {
        JsonParse r;
        r.error = error_;
        r.offset = pos_;
        return r;
    }
    bool fail(const char* message) {
        error_ = message;
        return false;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    // Callers must check at_end first; there is no bounds check here.
    char peek() const { return s_[pos_]; }

    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    bool literal(std::string_view word) {
        // Only the first letter chose the literal, so "tru" or "trux" fail here; a longer word
        // such as "truex" parses "true" and then fails on the rest.
        if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
        pos_ += word.size();
        return true;
    }

    bool parse_value(JsonValue& v, int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        if (at_end()) return fail("value expected");
        // Any character not matched below is handed to the number parser, so stray text fails as
        // "digit expected".
        switch (peek()) {
            case '{': return parse_object(v, depth);
            case '[': return parse_array(v, depth);
            case '"': v.type = JsonValue::Type::String; return parse_string(v.string);
            case 't': v.type = JsonValue::Type::Bool; v.boolean = true; return literal("true");
            case 'f': v.type = JsonValue::Type::Bool; v.boolean = false; return literal("false");
            case 'n': v.type = JsonValue::Type::Null; return literal("null");
            default: v.type = JsonValue::Type::Number; return parse_number(v.number);
        }
    }

    bool parse_object(JsonValue& v, int depth) {
        v.type = JsonValue::Type::Object;
        ++pos_;  // '{'
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_ws();
            // Only a quote may start a member, so "{,}" and trailing commas such as {"a":1,} fail
            // here.
            if (at_end() || peek() != '"') return fail("member name expected");
            std::string key;
            if (!parse_string(key)) return false;
            // Compares against every earlier key, so each member costs time linear in the members
            // before it.
            for (const std::string& seen : v.keys) {
                if (seen == key) return fail("duplicate member name");
            }
            skip_ws();
            if (at_end() || peek() != ':') return fail("':' expected");
            ++pos_;
            skip_ws();
            JsonValue member;
            // Members nest one level deeper, and the key and value are stored only after the value
            // parses.
            if (!parse_value(member, depth + 1)) return false;
            v.keys.push_back(std::move(key));
            v.values.push_back(std::move(member));
            skip_ws();
            if (at_end()) return fail("unterminated object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    bool parse_array(JsonValue& v, int depth) {
        v.type = JsonValue::Type::Array;
        ++pos_;  // '['
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_ws();
            JsonValue item;
            if (!parse_value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skip_ws();
            if (at_end()) return fail("unterminated array");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // number = [ minus ] int [ frac ] [ exp ]
    bool parse_number(std::string& out) {
        const std::size_t start = pos_;
        if (!at_end() && peek() == '-') ++pos_;
        if (at_end() || !is_digit(peek())) return fail("digit expected");
        // A leading zero ends the integer part, so "012" parses as 0 and the "12" then fails as
        // trailing characters or a missing separator.
        if (peek() == '0') {
            ++pos_;
        } else {
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (at_end() || !is_digit(peek())) return fail("digit expected after '.'");
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end() || !is_digit(peek())) return fail("digit expected in exponent");
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        // Stores the exact text matched, e.g. "-0.5e+3", with no numeric conversion.
        out.assign(s_.substr(start, pos_ - start));
        return true;
    }

    // Encodes one code point as 1 to 4 UTF-8 bytes by range. Example: 0xE9 is below 0x800, so it
    // gives 0xC3 0xA9.
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool hex4(std::uint32_t& out) {
        // Checks that four bytes remain before reading, so the loop never indexes past the end.
        if (s_.size() - pos_ < 4) return fail("four hex digits expected");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            std::uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("hex digit expected");
            out = out * 16 + d;
        }
        return true;
    }

    // One UTF-8 character of a string, checked for well-formedness
    // (Unicode Table 3-7) and copied.
    bool utf8_char(std::string& out) {
        const auto b0 = static_cast<unsigned char>(s_[pos_]);
        std::size_t n;
        // These bounds apply only to the second byte. E0 needs at least A0, which rejects overlong
        // forms; ED allows at most 9F, which rejects surrogates; F0 needs at least 90; F4 allows
        // at most 8F, which keeps code points at or below U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0, C1 and F5 to FF fall through to the lead-byte error, as do stray continuation bytes
        // 80 to BF.
        if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return fail("invalid UTF-8 lead byte");
        }
        if (s_.size() - pos_ < n) return fail("truncated UTF-8 sequence");
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s_[pos_ + k]);
            const unsigned char l = k == 1 ? lo : 0x80;
            const unsigned char h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) {
                // Moves the offset to the offending byte, so the error points at it rather than at
                // the lead byte.
                pos_ += k;
                return fail("invalid UTF-8 continuation byte");
            }
        }
        out.append(s_.substr(pos_, n));
        pos_ += n;
        return true;
    }

    bool parse_string(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (at_end()) return fail("unterminated string");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw bytes below 0x20 must be escaped, and a raw tab is rejected as well.
            if (c < 0x20) return fail("unescaped control character in string");
            if (c >= 0x80) {
                if (!utf8_char(out)) return false;
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (at_end()) return fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    // A low surrogate may only follow a high one, so meeting it first is an error.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (s_.substr(pos_, 2) != "\\u") return fail("lone high surrogate");
                        pos_ += 2;
                        std::uint32_t low;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    // Steps back so the error offset points at the bad escape letter.
                    --pos_;
                    return fail("invalid escape");
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace json_detail

// Whether `bytes` is well-formed UTF-8 (Unicode Table 3-7).
inline bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        // ASCII bytes pass one at a time; other bytes follow the same table as utf8_char.
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the bytes makes the whole text invalid.
        if (bytes.size() - i < n) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n;
    }
    return true;
}

// Parses one complete JSON text (surrounding white space allowed).
inline JsonParse parse_json(std::string_view text) { return json_detail::Parser(text).run(); }

}  // namespace runner::testing
