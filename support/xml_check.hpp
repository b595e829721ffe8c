// Test support, not product code: a small XML 1.0 well-formedness checker
// that the formatter tests and fuzz targets use to check the JUnit report
// from the outside. It shares no code with the formatter.
//
// Covered: UTF-8 input (optional byte-order mark), the characters XML 1.0
// allows, line-end normalisation, the XML declaration (version, encoding,
// standalone), comments, processing instructions, elements with matching
// end tags, attributes with quoted values (unique names, no "<", attribute
// value normalisation), the five predefined entity references, character
// references (which must name allowed characters), CDATA sections and
// character data without "]]>". A document type declaration is rejected:
// the report never writes one, and without it no other entity exists.
//
// The result is a small tree: each element's attributes (normalised values)
// and the concatenation of its direct character data (CDATA included), so
// tests can compare what a reader would get back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::testing {

// One attribute as read back: the name as written and the value after reference resolution and
// space normalisation.
struct XmlAttribute {
    std::string name;
    std::string value;
};

// A parsed element; children keep document order, and text gathers only this element's own
// character data, not that of its children.
struct XmlElement {
    std::string name;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlElement> children;
    std::string text;  // direct character data, references resolved, CDATA included

    // Linear search returning the first match or nullptr; the parser refuses duplicate names, so
    // the first match is the only one.
    const std::string* attribute(std::string_view key) const {
        for (const XmlAttribute& a : attributes) {
            if (a.name == key) return &a.value;
        }
        return nullptr;
    }
};

// The outcome of parse_xml; on failure only error and offset are filled in and the tree stays
// empty.
struct XmlParse {
    bool ok = false;
    std::string error;
    std::size_t offset = 0;  // character index (after line-end normalisation)
    bool has_declaration = false;
    std::string version;
    std::string encoding;
    XmlElement root;
};

namespace xml_detail {

// The XML 1.0 Char production: tab, LF, CR and ranges that leave out the other C0 controls, the
// surrogates, U+FFFE and U+FFFF.
inline bool is_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

inline bool is_space(char32_t c) { return c == 0x20 || c == 0x9 || c == 0xD || c == 0xA; }

// Characters a name may begin with; digits, '-', '.', U+B7 and combining marks may only follow,
// and is_name_char adds those.
inline bool is_name_start(char32_t c) {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool is_name_char(char32_t c) {
    return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Encodes one code point as one to four bytes; for 0xE9, below 0x800, it writes 0xC0|(0xE9>>6) =
// 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9. Every value passed in has already passed decode_utf8 or
// is_char.
inline void put_utf8(std::string& out, char32_t cp) {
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

// Strict UTF-8 decoding (Unicode Table 3-7). False on any ill-formed byte.
inline bool decode_utf8(std::string_view in, std::u32string& out, std::size_t& bad_offset) {
    // i moves only by whole sequences, so bad_offset is the byte index of the lead byte of the
    // sequence that failed.
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t n;
        // lo and hi bound only the second byte; they narrow for lead bytes whose full range would
        // admit overlong forms, encoded surrogates or values past U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp;
        // Lead bytes 0xC0 and 0xC1 are left out because every two-byte sequence they start is
        // overlong.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            n = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 3;
            cp = b0 & 0x0F;
            // After 0xE0 the second byte must be at least 0xA0, or the value would fit in two
            // bytes; after 0xED it is capped at 0x9F so surrogates cannot be encoded.
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 4;
            cp = b0 & 0x07;
            // After 0xF0 the second byte must be at least 0x90, or the value would fit in three
            // bytes; after 0xF4 it is capped at 0x8F to stay at or below U+10FFFF. Lead bytes
            // above 0xF4 reach the error branch.
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            bad_offset = i;
            return false;
        }
        // A sequence cut off by the end of input fails at its lead byte.
        if (in.size() - i < n) {
            bad_offset = i;
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                bad_offset = i;
                return false;
            }
            // Each continuation byte adds six bits: lead 0xE1 gives 1, then 0x80 gives (1<<6)|0 =
            // 0x40, then 0x81 gives (0x40<<6)|1 = 0x1001.
            cp = (cp << 6) | (b & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return true;
}

// Recursive-descent parser over decoded, line-end normalised code points; pos_ is the one cursor
// every rule advances, and each rule returns false at the first error, having stored its message
// in error_, so callers stop at once.
class Parser {
public:
    explicit Parser(std::u32string text) : s_(std::move(text)) {}

    // On failure a fresh XmlParse is returned, so no partly built tree or declaration field leaks
    // out; offset is where the cursor stopped.
    XmlParse run() {
        XmlParse result;
        if (!document(result)) {
            XmlParse bad;
            bad.error = error_;
            bad.offset = pos_;
            return bad;
        }
        result.ok = true;
        return result;
    }

private:
    bool fail(const char* message) {
        error_ = message;
        return false;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    // Past the end it yields 0, which works as an end marker because parse_xml has already refused
    // U+0000 in the input.
    char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : 0; }
    bool looking_at(std::u32string_view what) const { return s_.compare(pos_, what.size(), what) == 0; }
    // Reports whether any space was consumed, which callers use where XML requires separating
    // space.
    bool skip_space() {
        const std::size_t start = pos_;
        while (!at_end() && is_space(peek())) ++pos_;
        return pos_ != start;
    }

    // Appends to out rather than replacing it.
    bool name(std::string& out) {
        if (at_end() || !is_name_start(peek())) return fail("name expected");
        while (!at_end() && is_name_char(peek())) put_utf8(out, s_[pos_++]);
        return true;
    }

    // Space is optional on both sides of '='.
    bool eq() {
        skip_space();
        if (peek() != U'=') return fail("'=' expected");
        ++pos_;
        skip_space();
        return true;
    }

    // A quoted literal of the XML declaration (no references allowed).
    bool decl_literal(std::string& out) {
        // The literal ends only at the same quote it opened with, so the other quote may appear
        // inside it.
        const char32_t quote = peek();
        if (quote != U'"' && quote != U'\'') return fail("quoted value expected");
        ++pos_;
        while (!at_end() && peek() != quote) put_utf8(out, s_[pos_++]);
        if (at_end()) return fail("unterminated value");
        ++pos_;
        return true;
    }

    bool xml_declaration(XmlParse& result) {
        // document has already matched "<?xml" followed by space or '?', so these five characters
        // are known.
        pos_ += 5;  // "<?xml"
        if (!skip_space()) return fail("space expected after '<?xml'");
        if (!looking_at(U"version")) return fail("version expected");
        pos_ += 7;
        if (!eq() || !decl_literal(result.version)) return false;
        // Accepts "1." followed by at least one digit: "1.0" and "1.10" pass, while "1." and "2.0"
        // fail.
        if (result.version.size() < 3 || result.version.compare(0, 2, "1.") != 0) return fail("bad version");
        for (std::size_t i = 2; i < result.version.size(); ++i) {
            if (result.version[i] < '0' || result.version[i] > '9') return fail("bad version");
        }
        // Each later pseudo-attribute needs space before it, and they can only appear in the order
        // version, encoding, standalone.
        bool spaced = skip_space();
        if (spaced && looking_at(U"encoding")) {
            pos_ += 8;
            if (!eq() || !decl_literal(result.encoding)) return false;
            const std::string& e = result.encoding;
            // An encoding name starts with an ASCII letter and continues with letters, digits,
            // '.', '_' or '-'; it is stored, but the input is read as UTF-8 regardless.
            if (e.empty() || !((e[0] >= 'A' && e[0] <= 'Z') || (e[0] >= 'a' && e[0] <= 'z'))) {
                return fail("bad encoding name");
            }
            for (char c : e) {
                const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '.' || c == '_' || c == '-';
                if (!ok) return fail("bad encoding name");
            }
            spaced = skip_space();
        }
        if (spaced && looking_at(U"standalone")) {
            pos_ += 10;
            std::string value;
            if (!eq() || !decl_literal(value)) return false;
            if (value != "yes" && value != "no") return fail("bad standalone value");
            skip_space();
        }
        // An unknown or out-of-order pseudo-attribute also ends up failing here.
        if (!looking_at(U"?>")) return fail("'?>' expected");
        pos_ += 2;
        result.has_declaration = true;
        return true;
    }

    bool comment() {
        pos_ += 4;  // "<!--"
        for (;;) {
            if (at_end()) return fail("unterminated comment");
            // "--" is allowed only as the start of "-->", so both "a--b" and "a--->" fail.
            if (looking_at(U"--")) {
                if (peek(2) != U'>') return fail("'--' inside comment");
                pos_ += 3;
                return true;
            }
            ++pos_;
        }
    }

    bool processing_instruction() {
        pos_ += 2;  // "<?"
        std::string target;
        if (!name(target)) return false;
        // Targets spelled "xml" in any letter case are reserved; OR-ing 0x20 folds ASCII upper
        // case to lower case.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l') {
            return fail("reserved processing instruction target");
        }
        // A target with no data after it is allowed.
        if (looking_at(U"?>")) {
            pos_ += 2;
            return true;
        }
        if (!skip_space()) return fail("space expected after target");
        for (;;) {
            if (at_end()) return fail("unterminated processing instruction");
            if (looking_at(U"?>")) {
                pos_ += 2;
                return true;
            }
            ++pos_;
        }
    }

    // Misc*: comments, processing instructions, white space.
    bool misc() {
        // Stops at the first character that is neither space nor the start of a comment or
        // processing instruction, leaving the cursor there.
        for (;;) {
            skip_space();
            if (looking_at(U"<!--")) {
                if (!comment()) return false;
            } else if (looking_at(U"<?")) {
                if (!processing_instruction()) return false;
            } else {
                return true;
            }
        }
    }

    // A reference after '&': appends the character it stands for.
    bool reference(std::string& out) {
        ++pos_;  // '&'
        // Character references are decimal or, with a lowercase x only, hexadecimal; "&#X41;"
        // fails because 'X' is not a digit.
        if (peek() == U'#') {
            ++pos_;
            std::uint32_t base = 10;
            if (peek() == U'x') {
                base = 16;
                ++pos_;
            }
            std::uint64_t value = 0;
            std::size_t digits = 0;
            for (; !at_end() && peek() != U';'; ++pos_, ++digits) {
                const char32_t c = peek();
                std::uint32_t d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else return fail("bad character reference");
                value = value * base + d;
                // Checking after every digit keeps value at most 0x10FFFF*16+15, far inside 64
                // bits, however many digits follow.
                if (value > 0x10FFFF) return fail("character reference out of range");
            }
            // "&#;" and "&#x;" fail here for having no digits.
            if (at_end() || digits == 0) return fail("bad character reference");
            ++pos_;  // ';'
            // Values outside Char fail, such as "&#0;" or a reference into the surrogate range.
            if (!is_char(static_cast<char32_t>(value))) return fail("character reference to a forbidden character");
            put_utf8(out, static_cast<char32_t>(value));
            return true;
        }
        // Only the five predefined entities exist, since a document type declaration is never
        // accepted.
        std::string entity;
        if (!name(entity)) return false;
        if (peek() != U';') return fail("';' expected after entity name");
        ++pos_;
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "apos") out += '\'';
        else if (entity == "quot") out += '"';
        else return fail("undeclared entity");
        return true;
    }

    bool attribute_value(std::string& out) {
        const char32_t quote = peek();
        if (quote != U'"' && quote != U'\'') return fail("quoted attribute value expected");
        ++pos_;
        for (;;) {
            if (at_end()) return fail("unterminated attribute value");
            const char32_t c = peek();
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c == U'<') return fail("'<' in attribute value");
            if (c == U'&') {
                if (!reference(out)) return false;
                continue;
            }
            // Literal tab and line feed become spaces, while characters from references were
            // appended unchanged, so "&#10;" keeps its line feed.
            put_utf8(out, is_space(c) ? U' ' : c);  // attribute value normalisation
            ++pos_;
        }
    }

    bool element(XmlElement& e, int depth) {
        // Caps recursion at 256 nested levels, so deeply nested input fails with a message instead
        // of exhausting the stack.
        if (depth > 256) return fail("nesting too deep");
        ++pos_;  // '<'
        if (!name(e.name)) return false;
        for (;;) {
            const bool spaced = skip_space();
            if (looking_at(U"/>")) {
                pos_ += 2;
                return true;
            }
            if (peek() == U'>') {
                ++pos_;
                break;
            }
            // Every attribute needs space before it, so <a b="1"c="2"> fails.
            if (!spaced) return fail("space expected before attribute");
            XmlAttribute a;
            if (!name(a.name) || !eq() || !attribute_value(a.value)) return false;
            // Duplicates are found by comparing the new name against the attributes already read.
            if (e.attribute(a.name) != nullptr) return fail("duplicate attribute");
            e.attributes.push_back(std::move(a));
        }
        // Content.
        for (;;) {
            if (at_end()) return fail("unterminated element");
            const char32_t c = peek();
            if (c == U'<') {
                // Space is allowed between the end tag's name and '>', but not right after "</".
                if (looking_at(U"</")) {
                    pos_ += 2;
                    std::string end_name;
                    if (!name(end_name)) return false;
                    if (end_name != e.name) return fail("end tag does not match start tag");
                    skip_space();
                    if (peek() != U'>') return fail("'>' expected");
                    ++pos_;
                    return true;
                }
                // CDATA content is copied literally; '&' and '<' inside it are not interpreted.
                if (looking_at(U"<![CDATA[")) {
                    pos_ += 9;
                    for (;;) {
                        if (at_end()) return fail("unterminated CDATA section");
                        if (looking_at(U"]]>")) {
                            pos_ += 3;
                            break;
                        }
                        put_utf8(e.text, s_[pos_++]);
                    }
                    continue;
                }
                if (looking_at(U"<!--")) {
                    if (!comment()) return false;
                    continue;
                }
                if (looking_at(U"<?")) {
                    if (!processing_instruction()) return false;
                    continue;
                }
                // Any other "<!" form, a DOCTYPE included, is refused inside content.
                if (looking_at(U"<!")) return fail("markup declaration inside content");
                XmlElement child;
                // The child is parsed in full before it is stored, one level deeper than this
                // element.
                if (!element(child, depth + 1)) return false;
                e.children.push_back(std::move(child));
                continue;
            }
            if (c == U'&') {
                if (!reference(e.text)) return false;
                continue;
            }
            // Reached only for text that starts neither markup nor a reference, so only a literal
            // "]]>" in character data fails here.
            if (looking_at(U"]]>")) return fail("']]>' in character data");
            put_utf8(e.text, c);
            ++pos_;
        }
    }

    bool document(XmlParse& result) {
        // Requiring space or '?' after "<?xml" lets a target such as "<?xml-stylesheet" take the
        // processing-instruction path instead.
        if (looking_at(U"<?xml") && (is_space(peek(5)) || peek(5) == U'?')) {
            if (!xml_declaration(result)) return false;
        }
        if (!misc()) return false;
        if (looking_at(U"<!DOCTYPE")) return fail("document type declarations are not supported");
        // At the end peek() yields 0, so the first test alone already fails an empty document.
        if (peek() != U'<' || at_end()) return fail("root element expected");
        if (!element(result.root, 0)) return false;
        if (!misc()) return false;
        if (!at_end()) return fail("content after the root element");
        return true;
    }

    std::u32string s_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace xml_detail

// Checks that `bytes` is a well-formed XML 1.0 document in UTF-8.
inline XmlParse parse_xml(std::string_view bytes) {
    // A leading byte-order mark is dropped before decoding.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::u32string chars;
    std::size_t bad = 0;
    if (!xml_detail::decode_utf8(bytes, chars, bad)) {
        XmlParse r;
        r.error = "invalid UTF-8";
        // This offset counts bytes after the mark, while parser offsets count characters.
        r.offset = bad;
        return r;
    }
    // Line-end normalisation: CR LF and a lone CR become LF.
    std::u32string normalised;
    normalised.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // "a\r\nb\rc" becomes "a\nb\nc".
        if (chars[i] == U'\r') {
            normalised.push_back(U'\n');
            if (i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
        } else {
            normalised.push_back(chars[i]);
        }
    }
    // Checked after decoding and normalisation, so the parser never meets a forbidden character
    // and can use 0 as its end marker.
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        if (!xml_detail::is_char(normalised[i])) {
            XmlParse r;
            r.error = "character not allowed in XML";
            r.offset = i;
            return r;
        }
    }
    return xml_detail::Parser(std::move(normalised)).run();
}

}  // namespace runner::testing
