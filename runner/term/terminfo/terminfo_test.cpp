/*
 * Tests the terminfo lookup through fake environments and temporary directory trees, so no real
 * environment variable is read except in the one test that uses installed system files. The tests
 * cover directory order, the letter and hexadecimal layouts, and whole loads. Loads are checked
 * for parsed values, exact failure texts, the mintty fallback, and non-regular files.
 * tiny_description builds a minimal compiled file by hand so that parsing can be checked end to
 * end.
 */
#include "term/terminfo/terminfo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "term/terminfo/parm/parm.hpp"

namespace runner::term {
namespace {

using platform::join_path;

// A fake environment: only the variables in the map are set.
TerminfoEnvironment fake_environment(std::map<std::string, std::string> variables,
                                     std::optional<std::string> home = std::nullopt) {
    // A variable absent from the map is unset, and the home directory defaults to unknown, so the
    // default directory list then has no ~/.terminfo.
    return TerminfoEnvironment{
        [variables](std::string_view name) -> std::optional<std::string> {
            auto it = variables.find(std::string(name));
            if (it == variables.end()) return std::nullopt;
            return it->second;
        },
        [home] { return home; },
    };
}

// The smallest valid compiled description: names only, plus colors#`colors`.
std::string tiny_description(const std::string& names, std::uint16_t colors) {
    std::string out;
    // Writes 16-bit values low byte first, which is the header and number layout this helper
    // produces.
    const auto put16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    put16(kMagic16BitNumbers);
    // The names section size counts the terminating NUL written below.
    put16(static_cast<std::uint16_t>(names.size() + 1));
    put16(0);   // booleans
    put16(14);  // numbers, up to colors
    put16(0);   // strings
    put16(0);   // string table
    out += names;
    out.push_back('\0');
    // With no booleans, an odd names section gets one pad byte so the numbers start on an even
    // offset. Example: "mine" plus its NUL is 5 bytes, so one zero byte follows.
    if ((names.size() + 1) % 2 == 1) out.push_back('\0');
    // Fills the 13 earlier number slots with 0xFFFF, so colors lands in the 14th slot, matching
    // the count of 14 above.
    for (int i = 0; i < 13; ++i) put16(0xFFFF);
    put16(colors);
    return out;
}

class TempTree : public ::testing::Test {
protected:
    // ASSERT inside SetUp stops the test before its body runs when no temporary directory can be
    // made.
    void SetUp() override {
        auto created = platform::TempDir::create();
        ASSERT_TRUE(created) << created.error().diagnostic();
        dir_.emplace(std::move(created).value());
    }
    // The tests pass path("") as the temporary directory itself, and use it as a search root.
    std::string path(std::string_view leaf) const { return join_path(dir_->path(), leaf); }
    // Creates every missing parent directory before writing the file.
    void write(const std::string& relative_dir, const std::string& name, const std::string& bytes) {
        const std::string d = path(relative_dir);
        ASSERT_TRUE(platform::create_dir_all(d));
        ASSERT_TRUE(platform::write_file(join_path(d, name), bytes));
    }
    std::optional<platform::TempDir> dir_;
};

// ---------------------------------------------------------------------------
// Directory list
// ---------------------------------------------------------------------------

TEST(DescriptionDirectories, OrderAndSources) {
    // Must match the built-in defaults in the same order.
    const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                             "/boot/system/data/terminfo"};
    const auto with = [&system](std::vector<std::string> head) {
        head.insert(head.end(), system.begin(), system.end());
        return head;
    };
    struct Case {
        const char* what;
        TerminfoEnvironment environment;
        std::vector<std::string> expected;
    };
    // "TERMINFO set but empty" shows that "" is still listed first. The last two cases show that
    // TERMINFO_DIRS drops the home and system directories while TERMINFO is kept in front.
    const std::vector<Case> cases = {
        {"defaults with home", fake_environment({}, "/home/u"), with({join_path("/home/u", ".terminfo")})},
        {"defaults without home", fake_environment({}), system},
        {"TERMINFO first", fake_environment({{"TERMINFO", "/ti"}}, "/home/u"),
         with({"/ti", join_path("/home/u", ".terminfo")})},
        {"TERMINFO set but empty", fake_environment({{"TERMINFO", ""}}), with({""})},
        {"empty TERMINFO_DIRS is one default entry", fake_environment({{"TERMINFO_DIRS", ""}}, "/home/u"),
         {"/usr/share/terminfo"}},
        {"TERMINFO_DIRS replaces the defaults",
         fake_environment({{"TERMINFO", "/ti"}, {"TERMINFO_DIRS", "/a::/b:"}}, "/home/u"),
         {"/ti", "/a", "/usr/share/terminfo", "/b", "/usr/share/terminfo"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(description_directories(c.environment), c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------
// File search
// ---------------------------------------------------------------------------

using FindDescriptionFile = TempTree;

TEST_F(FindDescriptionFile, LetterLayout) {
    write("x", "xterm", "data");
    EXPECT_EQ(find_description_file_in("xterm", {path("")}), join_path(path("x"), "xterm"));
}

// Only the hex file exists at first. Once the letter file is added it wins, because the letter
// layout is probed first in each directory.
TEST_F(FindDescriptionFile, HexadecimalLayoutWhenLetterIsAbsent) {
    write("78", "xterm", "data");
    EXPECT_EQ(find_description_file_in("xterm", {path("")}), join_path(path("78"), "xterm"));
    write("x", "xterm", "data");
    EXPECT_EQ(find_description_file_in("xterm", {path("")}), join_path(path("x"), "xterm"));
}

TEST_F(FindDescriptionFile, FirstCharacterBeyondAscii) {
    // 0xC3 0xA9 decodes to code 0xE9, so the hex directory is "e9"; the letter directory is the
    // two raw bytes.
    write("e9", "\xC3\xA9term", "data");  // U+00E9 -> "e9"
    EXPECT_EQ(find_description_file_in("\xC3\xA9term", {path("")}), join_path(path("e9"), "\xC3\xA9term"));
    write("\xC3\xA9", "\xC3\xA9term", "data");
    EXPECT_EQ(find_description_file_in("\xC3\xA9term", {path("")}),
              join_path(path("\xC3\xA9"), "\xC3\xA9term"));
}

// The missing directory is skipped. xterm is taken from "one" even though "two" also has it, and
// vt100 is found only in "two".
TEST_F(FindDescriptionFile, DirectoriesInOrderMissingOnesSkipped) {
    write("one/x", "xterm", "1");
    write("two/x", "xterm", "2");
    write("two/v", "vt100", "2");
    const std::vector<std::string> dirs = {path("missing"), path("one"), path("two")};
    EXPECT_EQ(find_description_file_in("xterm", dirs), join_path(join_path(path("one"), "x"), "xterm"));
    EXPECT_EQ(find_description_file_in("vt100", dirs), join_path(join_path(path("two"), "v"), "vt100"));
    EXPECT_EQ(find_description_file_in("linux", dirs), std::nullopt);
    EXPECT_EQ(find_description_file_in("", dirs), std::nullopt);
}

// Existence alone counts, so a directory under the description's name is returned as a path.
TEST_F(FindDescriptionFile, ADirectoryCountsAsFound) {
    ASSERT_TRUE(platform::create_dir_all(path("x/xterm")));
    EXPECT_EQ(find_description_file_in("xterm", {path("")}), join_path(path("x"), "xterm"));
}

TEST_F(FindDescriptionFile, ThroughTheEnvironment) {
    write("x", "xterm", "data");
    // TERMINFO_DIRS is split at ':', which a Windows drive letter would
    // break, so the temporary directory comes in through TERMINFO here.
    const auto env = fake_environment({{"TERMINFO", path("")}, {"TERMINFO_DIRS", "no-such-terminfo-dir"}});
    EXPECT_EQ(find_description_file("xterm", env), join_path(path("x"), "xterm"));
    EXPECT_EQ(find_description_file("vt100", env), std::nullopt);
    EXPECT_EQ(find_description_file("", env), std::nullopt);
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

using LoadTerminalDescription = TempTree;

TEST_F(LoadTerminalDescription, TermUnsetFailsWithoutFallback) {
    // MSYSCON alone does not rescue a missing TERM.
    auto loaded = load_terminal_description(fake_environment({{"MSYSCON", "mintty.exe"}}));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kTermNotSetText);
}

TEST_F(LoadTerminalDescription, ParsesTheFileFound) {
    // The names field is split at '|' into {"mine", "My terminal"}, and colors is read from the
    // 14th number slot.
    write("m", "mine", tiny_description("mine|My terminal", 16));
    auto loaded = load_terminal_description(fake_environment({{"TERM", "mine"}, {"TERMINFO", path("")}}));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value().names, (std::vector<std::string>{"mine", "My terminal"}));
    EXPECT_EQ(loaded.value().numbers.at("colors"), 16u);
}

TEST_F(LoadTerminalDescription, NotFoundWithoutMintty) {
    // Empty, lowercase without the suffix, uppercase and trailing-space values must all keep the
    // not-found text.
    for (const char* msyscon : {"", "mintty", "MINTTY.EXE", "mintty.exe "}) {
        auto loaded = load_terminal_description(
            fake_environment({{"TERM", "xterm"}, {"TERMINFO_DIRS", path("")}, {"MSYSCON", msyscon}}));
        ASSERT_FALSE(loaded) << msyscon;
        EXPECT_EQ(loaded.error(), kTerminfoNotFoundText) << msyscon;
    }
}

TEST_F(LoadTerminalDescription, MinttyFallbackWhenNothingIsFound) {
    auto loaded = load_terminal_description(
        fake_environment({{"TERM", "xterm"}, {"TERMINFO_DIRS", path("")}, {"MSYSCON", "mintty.exe"}}));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), builtin_mintty_description());
    CapabilityVariables variables;
    const std::vector<std::int32_t> green = {2};
    // Expands setaf with the parameter 2 through the capability evaluator, checking that the
    // built-in strings are real parameterised programs: "%p1%d" prints 2, giving "\x1b[32m".
    auto setaf = expand_capability(loaded.value().strings.at("setaf"), green, variables);
    ASSERT_TRUE(setaf);
    EXPECT_EQ(setaf.value(), "\x1b[32m");
}

TEST_F(LoadTerminalDescription, BadFileGivesTheParserMessageOrTheFallback) {
    write("b", "broken", "this is not a compiled description");
    auto env = fake_environment({{"TERM", "broken"}, {"TERMINFO", path("")}});
    auto loaded = load_terminal_description(env);
    ASSERT_FALSE(loaded);
    // The parser's text reaches the caller unchanged when no fallback applies.
    EXPECT_EQ(loaded.error(), "invalid magic number, found 64164");  // "th" = 0x6874

    auto with_mintty = load_terminal_description(
        fake_environment({{"TERM", "broken"}, {"TERMINFO", path("")}, {"MSYSCON", "mintty.exe"}}));
    ASSERT_TRUE(with_mintty);
    EXPECT_EQ(with_mintty.value().names, std::vector<std::string>{"cygwin"});
}

TEST_F(LoadTerminalDescription, DirectoryInPlaceOfTheFileFails) {
    ASSERT_TRUE(platform::create_dir_all(path("d/dirterm")));
    auto loaded = load_terminal_description(fake_environment({{"TERM", "dirterm"}, {"TERMINFO", path("")}}));
    ASSERT_FALSE(loaded);
    // The search accepts the directory, so the failure comes from opening it rather than from the
    // lookup.
    EXPECT_NE(loaded.error(), kTerminfoNotFoundText);
}

TEST_F(LoadTerminalDescription, FifoInPlaceOfTheFileFailsWithoutBlocking) {
    // Nobody ever writes to this FIFO: opening it the ordinary way would
    // wait for a writer for ever.
    ASSERT_TRUE(platform::create_dir_all(path("x")));
    const platform::Status made = platform::create_fifo(path("x/xterm"));
    // Platforms without FIFOs skip the test instead of failing it.
    if (!made && made.error().kind == platform::ErrorKind::Unsupported) GTEST_SKIP() << "no FIFOs here";
    ASSERT_TRUE(made) << made.error().diagnostic();
    auto loaded = load_terminal_description(fake_environment({{"TERM", "xterm"}, {"TERMINFO", path("")}}));
    ASSERT_FALSE(loaded);
    // The open refuses the FIFO at once; the test only finishes if the open does not block.
    EXPECT_NE(loaded.error().find("not a regular file"), std::string::npos) << loaded.error();
    auto with_mintty = load_terminal_description(
        fake_environment({{"TERM", "xterm"}, {"TERMINFO", path("")}, {"MSYSCON", "mintty.exe"}}));
    ASSERT_TRUE(with_mintty);
    EXPECT_EQ(with_mintty.value(), builtin_mintty_description());
}

TEST_F(LoadTerminalDescription, EmptyFileFails) {
    write("e", "empty", "");
    auto loaded = load_terminal_description(fake_environment({{"TERM", "empty"}, {"TERMINFO", path("")}}));
    ASSERT_FALSE(loaded);
    // An empty file fails in the parser with its end-of-input text.
    EXPECT_EQ(loaded.error(), kUnexpectedEndText);
}

TEST(LoadInstalledDescription, XtermFromTheSystemDirectories) {
    std::string dirs;
    for (const char* d : {"/lib/terminfo", "/usr/share/terminfo"}) {
        // Joins only the system directories that exist, with ':', so the search cannot fall
        // through to other defaults.
        if (platform::is_directory(d)) dirs += (dirs.empty() ? "" : ":") + std::string(d);
    }
    if (dirs.empty()) GTEST_SKIP() << "no system terminfo directories";
    auto loaded = load_terminal_description(fake_environment({{"TERM", "xterm"}, {"TERMINFO_DIRS", dirs}}));
    // A missing xterm skips the test, but any other failure still fails it.
    if (!loaded && loaded.error() == kTerminfoNotFoundText) GTEST_SKIP() << "xterm not installed";
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value().names.front(), "xterm");
    EXPECT_EQ(loaded.value().numbers.at("colors"), 8u);  // infocmp: colors#8
}

TEST(BuiltinMinttyDescription, Contents) {
    const TerminalDescription d = builtin_mintty_description();
    EXPECT_EQ(d.names, std::vector<std::string>{"cygwin"});
    EXPECT_TRUE(d.flags.empty());
    // The maps compare with std::less<>, the same comparator type the description uses.
    EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"colors", 8}}));
    EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{{"sgr0", "\x1b[0m"},
                                                                         {"bold", "\x1b[1m"},
                                                                         {"setaf", "\x1b[3%p1%dm"},
                                                                         {"setab", "\x1b[4%p1%dm"}}));
}

}  // namespace
}  // namespace runner::term
