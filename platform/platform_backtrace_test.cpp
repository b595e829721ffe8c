// Backtraces: the text of the frames, reading the symbolizer's answers, and
// a real backtrace of this program naming its functions, files and lines.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/system.hpp"

namespace {

using platform::detail::BacktraceFrame;

BacktraceFrame frame(std::uintptr_t address, std::string module, std::uintptr_t offset, std::string function = {},
                     std::string file = {}, unsigned line = 0) {
    BacktraceFrame f;
    f.address = address;
    f.module = std::move(module);
    f.offset = offset;
    f.function = std::move(function);
    f.file = std::move(file);
    f.line = line;
    return f;
}

TEST(FormatBacktrace, NamesFilesLinesAndWhatIsLeftWhenTheyAreUnknown) {
    const std::vector<BacktraceFrame> frames = {
        frame(0x5000, "suite", 0x1f0, "sizes::parse(int)", "/src/sizes.cpp", 41),
        frame(0x6000, "suite", 0x2a, "main"),
        frame(0x7000, "libc.so.6", 0x29d90),
        frame(0x8000, "", 0),
    };
    EXPECT_EQ(platform::detail::format_backtrace(frames, false, false),
              "  0: sizes::parse(int)\n"
              "             at /src/sizes.cpp:41\n"
              "  1: main\n"
              "  2: libc.so.6+0x29d90\n"
              "  3: 0x8000\n");
    EXPECT_EQ(platform::detail::format_backtrace({frames[0], frames[1]}, true, false),
              "  0: sizes::parse(int) (suite+0x1f0)\n"
              "             at /src/sizes.cpp:41\n"
              "  1: main (suite+0x2a)\n");
    EXPECT_EQ(platform::detail::format_backtrace({frames[1]}, false, true),
              "  0: main\n"
              "note: some details are omitted, run with `TEST_BACKTRACE=full` for a verbose backtrace.\n");
}

TEST(Addr2lineOutput, FillsWhatIsKnownAndKeepsTheRest) {
    std::vector<BacktraceFrame> frames(6);
    frames[2].function = "from_the_symbol_table";
    frames[5].function = "kept";
    std::vector<BacktraceFrame*> wanted;
    for (BacktraceFrame& f : frames) wanted.push_back(&f);
    platform::detail::apply_addr2line_output("sizes::parse(int)\n/src/sizes.cpp:41\n"
                                             "helper\n/src/helper.cpp:7 (discriminator 3)\n"
                                             "??\n??:0\n"
                                             "no_line\n/src/x.cpp:?\n"
                                             "crlf\r\nC:/src/y.cpp:12\r\n",
                                             wanted);
    EXPECT_EQ(frames[0].function, "sizes::parse(int)");
    EXPECT_EQ(frames[0].file, "/src/sizes.cpp");
    EXPECT_EQ(frames[0].line, 41u);
    EXPECT_EQ(frames[1].file, "/src/helper.cpp");
    EXPECT_EQ(frames[1].line, 7u);
    EXPECT_EQ(frames[2].function, "from_the_symbol_table");
    EXPECT_EQ(frames[2].file, "");
    EXPECT_EQ(frames[3].function, "no_line");
    EXPECT_EQ(frames[3].file, "");
    EXPECT_EQ(frames[4].function, "crlf");
    EXPECT_EQ(frames[4].file, "C:/src/y.cpp");
    EXPECT_EQ(frames[4].line, 12u);
    // The output ran out before the last frame.
    EXPECT_EQ(frames[5].function, "kept");
    EXPECT_EQ(frames[5].file, "");
}

#if defined(__GNUC__)
#define BACKTRACE_TEST_NOINLINE __attribute__((noinline))
#else
#define BACKTRACE_TEST_NOINLINE __declspec(noinline)
#endif

namespace probe {
BACKTRACE_TEST_NOINLINE std::string take_backtrace_here(bool full) {
    std::string text = platform::capture_backtrace(full);
    // Keeps the call from becoming a tail call, which would drop this frame.
    text += "";
    return text;
}
}  // namespace probe

// This test program is built with debug information (the presets build
// with -g), so its own functions come out by name with file and line.
TEST(CaptureBacktrace, NamesTheCallingFunctionWithItsFileAndLine) {
    const std::string text = probe::take_backtrace_here(false);
    // The debug help library under Wine names functions without their
    // parameters, and the unnamed namespace only where the compiler's
    // demangler writes it.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n?  [0-9]+: (\(anonymous namespace\)::)?probe::take_backtrace_here(\(bool\))?\n +at [^\n]*platform_backtrace_test\.cpp:[0-9]+\n)")))
        << text;
    const std::string full = probe::take_backtrace_here(true);
    EXPECT_NE(full.find("probe::take_backtrace_here"), std::string::npos) << full;
    EXPECT_EQ(full.find("note: some details are omitted"), std::string::npos) << full;
}

}  // namespace
