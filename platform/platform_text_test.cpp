// Text-level parts of the platform layer: UTF-8/UTF-16 conversion (the
// UTF-8 rules themselves are tested in platform_utf8_test), path joining,
// Windows command-line quoting and the diagnostic form of errors.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace {

using platform::detail::utf16_to_utf8;
using platform::detail::utf8_to_utf16;

// The input has one character of each UTF-8 length: 1, 2, 3 and 4 bytes. The four-byte one becomes
// the surrogate pair 0xD83D 0xDE00, and converting back must give the same bytes.
TEST(Utf, RoundTripsEveryEncodingLength) {
    const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, u-umlaut, euro, emoji
    const std::optional<std::u16string> wide = utf8_to_utf16(text);
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, (std::u16string{u'a', 0x00FC, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(*wide), text);
}

// The strict converter returns an empty optional, not a partial result. The offending bytes are
// streamed into the failure message to show which case broke.
TEST(Utf, RejectsInvalidUtf8) {
    const std::vector<std::string> invalid = {
        "\x80",              // lone continuation byte
        "\xC3",              // truncated sequence
        "\xC0\xAF",          // overlong slash
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "ok\xFF",            // byte that never occurs
    };
    for (const std::string& bytes : invalid) {
        EXPECT_FALSE(utf8_to_utf16(bytes)) << bytes;
    }
}

// The three cases are a high surrogate at the end, a low surrogate first, and a high surrogate
// followed by a non-surrogate. Each lacks its partner, so no value comes back.
TEST(Utf, RejectsUnpairedSurrogates) {
    EXPECT_FALSE(utf16_to_utf8(std::u16string{u'a', static_cast<char16_t>(0xD800)}));
    EXPECT_FALSE(utf16_to_utf8(std::u16string{static_cast<char16_t>(0xDC00), u'a'}));
    EXPECT_FALSE(utf16_to_utf8(std::u16string{static_cast<char16_t>(0xD800), u'a'}));
}

// The lossy form never fails. In "a\xFF" "b\xC3", a and b are kept, and both the 0xFF and the lone
// trailing 0xC3 become U+FFFD.
TEST(Utf, LossyConversionReplacesEachBadByte) {
    EXPECT_EQ(platform::detail::utf8_to_utf16_lossy("a\xFF" "b\xC3"), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD}));
    EXPECT_EQ(platform::detail::utf8_to_utf16_lossy("\xE2\x82\xAC"), std::u16string(1, 0x20AC));
    // Per byte, not per maximal subpart: a truncated three-byte sequence
    // gives two replacements.
    EXPECT_EQ(platform::detail::utf8_to_utf16_lossy("\xE2\x82" "A"), (std::u16string{0xFFFD, 0xFFFD, u'A'}));
}

// One separator is placed between the parts whether the first ends with it or the second starts
// with it. An empty first part returns the second unchanged. The separator comes from
// path_separator, so the same checks hold on each system.
TEST(JoinPath, NeverDoublesTheSeparator) {
    const std::string sep(1, platform::path_separator());
    EXPECT_EQ(platform::join_path("a", "b"), "a" + sep + "b");
    EXPECT_EQ(platform::join_path("a" + sep, "b"), "a" + sep + "b");
    EXPECT_EQ(platform::join_path("a", sep + "b"), "a" + sep + "b");
    EXPECT_EQ(platform::join_path("", "b"), "b");
}

// The argument parser of the C runtime (and CommandLineToArgvW) for every
// argument after the program name, written from its documented rules.
std::vector<std::string> parse_windows_arguments(const std::string& line) {
    std::size_t i = 0;
    // Program name: up to the closing quote, or to whitespace if unquoted.
    if (i < line.size() && line[i] == '"') {
        // A quoted program name ends at the next quote, with no escaping. i + 1 steps past that
        // quote, and with no closing quote the name runs to the end of the line.
        i = line.find('"', 1);
        i = i == std::string::npos ? line.size() : i + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    std::vector<std::string> args;
    // Each round skips whitespace and then reads one argument. Reaching the end while skipping
    // returns the list, so trailing whitespace adds no empty argument.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return args;
        std::string arg;
        // Each unescaped quote toggles this flag, so one argument may go in and out of quoted
        // stretches: a"b c"d gives ab cd.
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are counted first, because they are halved only when a quote follows
            // them.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Worked example: three backslashes and a quote give one backslash and a literal
                // quote. Two backslashes give one backslash and toggle quoting.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes: a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // Unquoted whitespace is not taken here. It ends the argument and is left for the
                // outer loop to skip.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        // A bare "" arrives here empty and is still pushed, which is how empty arguments survive.
        args.push_back(arg);
    }
}

TEST(QuoteWindowsCommandLine, ExactForms) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, R"("C:\p q\x.exe")"},
        {{"plain"}, R"("C:\p q\x.exe" plain)"},
        {{""}, R"("C:\p q\x.exe" "")"},
        {{"two words"}, R"("C:\p q\x.exe" "two words")"},
        {{"tab\there"}, "\"C:\\p q\\x.exe\" \"tab\there\""},
        {{R"(say "hi")"}, R"("C:\p q\x.exe" "say \"hi\"")"},
        {{R"(C:\dir\)"}, R"("C:\p q\x.exe" C:\dir\)"},  // no quotes needed: backslashes literal
        {{R"(C:\my dir\)"}, R"("C:\p q\x.exe" "C:\my dir\\")"},
        {{R"(a\"b)"}, R"("C:\p q\x.exe" "a\\\"b")"},
        {{"a", "", "b"}, R"("C:\p q\x.exe" a "" b)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::quote_windows_command_line(R"(C:\p q\x.exe)", c.args), c.expected);
    }
}

TEST(QuoteWindowsCommandLine, EveryArgumentArrivesVerbatim) {
    const std::vector<std::string> args = {
        "",
        " ",
        "\t",
        "a b",
        "\"",
        "\"\"",
        "\\",
        "\\\\",
        "trailing\\",
        "trailing space\\",
        "trailing space\\\\",
        "\\\"",
        "\\\\\"",
        "in\"side",
        "in\\\"side",
        "C:/Program Files/Git/gsd-plan-phase 19",
        "new\nline",
        "\xC3\xBC mlaut",
        "--",
        "+1h",
    };
    // Instead of fixed text, the reference parser must get back exactly the list that was quoted.
    EXPECT_EQ(parse_windows_arguments(platform::quote_windows_command_line("prog", args)), args);
    // Each one alone too, so no argument relies on its neighbours.
    for (const std::string& arg : args) {
        EXPECT_EQ(parse_windows_arguments(platform::quote_windows_command_line("prog", {arg})),
                  std::vector<std::string>{arg})
            << "[" << arg << "]";
    }
}

// The form is the message, then the kind in parentheses, then the path in quotes, added only when
// one is given.
TEST(ErrorDiagnostic, CustomErrorForms) {
    using platform::Error;
    using platform::ErrorKind;
    EXPECT_EQ(Error::custom(ErrorKind::AlreadyExists, "too many temporary files exist").diagnostic(),
              "too many temporary files exist (kind AlreadyExists)");
    EXPECT_EQ(Error::custom(ErrorKind::NotFound, "missing", "/x/y").diagnostic(),
              "missing (kind NotFound) at path \"/x/y\"");
}

TEST(ErrorDiagnostic, EveryKindHasItsName) {
    using platform::ErrorKind;
    // Each kind's name is its enumerator's identifier spelled out.
    const std::pair<ErrorKind, std::string_view> names[] = {
        {ErrorKind::NotFound, "NotFound"},
        {ErrorKind::PermissionDenied, "PermissionDenied"},
        {ErrorKind::AlreadyExists, "AlreadyExists"},
        {ErrorKind::WouldBlock, "WouldBlock"},
        {ErrorKind::AddrInUse, "AddrInUse"},
        {ErrorKind::BrokenPipe, "BrokenPipe"},
        {ErrorKind::InvalidInput, "InvalidInput"},
        {ErrorKind::InvalidData, "InvalidData"},
        {ErrorKind::StorageFull, "StorageFull"},
        {ErrorKind::Interrupted, "Interrupted"},
        {ErrorKind::UnexpectedEof, "UnexpectedEof"},
        {ErrorKind::Unsupported, "Unsupported"},
        {ErrorKind::Other, "Other"},
    };
    for (const auto& [kind, name] : names) EXPECT_EQ(platform::error_kind_name(kind), name);
    // A value outside the enumeration is named as Other.
    EXPECT_EQ(platform::error_kind_name(static_cast<ErrorKind>(99)), "Other");
}

TEST(ErrorDiagnostic, OsErrorNamesCodeKindAndSystemText) {
    // 2 is "file not found" on both systems (ENOENT, ERROR_FILE_NOT_FOUND).
    const platform::Error e = platform::Error::from_os(2, "some/path");
    // from_os maps the system code to a kind and keeps the raw code beside it.
    EXPECT_EQ(e.kind, platform::ErrorKind::NotFound);
    ASSERT_TRUE(e.os_code);
    EXPECT_EQ(*e.os_code, 2);
    EXPECT_FALSE(e.message.empty());
    // The message is the system's own text, which must not end in a newline, since the diagnostic
    // appends to it.
    EXPECT_NE(e.message.back(), '\n');
    // An OS error puts the code before the kind, inside the same parentheses.
    EXPECT_EQ(e.diagnostic(), e.message + " (os error 2, kind NotFound) at path \"some/path\"");
}

}  // namespace

namespace {

struct LocalType {};

TEST(TypeNames, ReadableNamesOfTypesAndOfTheExceptionBeingHandled) {
    const std::string name = platform::readable_type_name(typeid(std::vector<int>));
    // Only the start is checked, because the readable name may go on with further template
    // arguments.
    EXPECT_NE(name.find("std::vector<int"), std::string::npos) << name;
    // LocalType sits in an unnamed namespace, so only containment of its name is required, not its
    // full spelling.
    EXPECT_NE(platform::readable_type_name(typeid(LocalType)).find("LocalType"), std::string::npos);
#if defined(__GNUC__)
    // GCC and Clang mangle; the demangled form is what a reader writes.
    EXPECT_EQ(platform::readable_type_name(typeid(std::runtime_error)), "std::runtime_error");
    // Inside catch (...), current_exception_type_name still names the thrown type, here a plain
    // int.
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(platform::current_exception_type_name(), std::optional<std::string>("int"));
    }
    try {
        throw std::out_of_range("x");
    } catch (...) {
        EXPECT_EQ(platform::current_exception_type_name(), std::optional<std::string>("std::out_of_range"));
    }
#endif
    // Outside a catch block there is nothing to name.
    EXPECT_EQ(platform::current_exception_type_name(), std::nullopt);
}

}  // namespace
