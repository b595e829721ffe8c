/*
 * Tests the terminals against an in-memory output and a fake console. MemoryOutput records every
 * byte, write and flush in an OutputLog, can take only a chunk per write, and can fail its writes
 * or flushes. FakeConsole serves a starting attribute and records each attribute set, together
 * with how many flushes the log had seen at that moment. The tests cover partial writes and
 * errors, the colour count, the bright fallback, the reset order, and expansion errors on the
 * capability side. On the console side they cover the attribute table, the defaults decoded from
 * the starting attribute, and the order of flush and set. The last tests cover make_terminal and
 * open_stdout_terminal.
 */
#include "term/terminal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace runner::term {
namespace {

// Keeps what a terminal writes. `chunk` limits how much one write takes;
// `fail` makes every write fail.
struct OutputLog {
    // The bytes each write took, appended in order.
    std::string bytes;
    std::size_t flushes = 0;
    // Every call is counted, including ones that fail.
    std::size_t writes = 0;
};

class MemoryOutput final : public TerminalOutput {
public:
    // With the SIZE_MAX default, each write takes everything it is given.
    explicit MemoryOutput(OutputLog& log, std::size_t chunk = SIZE_MAX) : log_(log), chunk_(chunk) {}
    IoResult<std::size_t> write(std::string_view bytes) override {
        ++log_.writes;
        // A failing write still counts in writes but appends nothing.
        if (fail_write) return platform::Error::custom(platform::ErrorKind::BrokenPipe, "pipe closed");
        // A chunk of 0 takes nothing, which write_all must turn into an error.
        const std::size_t take = std::min(bytes.size(), chunk_);
        log_.bytes.append(bytes.substr(0, take));
        return take;
    }
    IoStatus flush() override {
        ++log_.flushes;
        if (fail_flush) return platform::Error::custom(platform::ErrorKind::BrokenPipe, "pipe closed");
        return IoStatus::ok();
    }
    bool fail_write = false;
    bool fail_flush = false;

private:
    OutputLog& log_;
    std::size_t chunk_;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TerminalDescription colour_description(std::uint32_t colors) {
    // A description with setaf, setab and sgr0, so that colour_count() equals `colors`.
    TerminalDescription d;
    d.names = {"test"};
    d.numbers["colors"] = colors;
    d.strings["setaf"] = "\x1b[3%p1%dm";
    d.strings["setab"] = "\x1b[4%p1%dm";
    d.strings["sgr0"] = "\x1b(B\x1b[m";
    return d;
}

TEST(Terminal, WriteAllRepeatsPartialWrites) {
    OutputLog log;
    CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log, 3), colour_description(8));
    ASSERT_TRUE(terminal.write_all("hello, world"));
    EXPECT_EQ(log.bytes, "hello, world");
    // 12 bytes at 3 per write take 4 writes.
    EXPECT_EQ(log.writes, 4u);
    // Colour sequences go out whole through the same loop.
    ASSERT_TRUE(terminal.set_foreground(2).is_ok());
    // The setaf program expands colour 2 to "\x1b[32m", which is appended after the text.
    EXPECT_EQ(log.bytes, "hello, world\x1b[32m");
}

TEST(Terminal, OutputThatTakesNothingIsAnError) {
    OutputLog log;
    CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log, 0), colour_description(8));
    IoStatus status = terminal.write_all("x");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, platform::ErrorKind::Other);
    // A single write that takes nothing ends the loop at once rather than repeating.
    EXPECT_EQ(log.writes, 1u);
}

TEST(Terminal, WriteAndFlushErrorsReachTheCaller) {
    OutputLog log;
    auto output = std::make_unique<MemoryOutput>(log);
    output->fail_write = true;
    output->fail_flush = true;
    CapabilityTerminal terminal(std::move(output), colour_description(8));
    IoStatus written = terminal.write_all("x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, platform::ErrorKind::BrokenPipe);
    EXPECT_FALSE(terminal.flush());
    IoResult<bool> coloured = terminal.set_foreground(1);
    ASSERT_FALSE(coloured);
    // The colour sequence goes through write_all, so the output's BrokenPipe comes back unchanged
    // from set_foreground.
    EXPECT_EQ(coloured.error().kind, platform::ErrorKind::BrokenPipe);
    EXPECT_FALSE(terminal.reset_colours());
    // is_terminal depends on the class, not on the output working.
    EXPECT_TRUE(terminal.is_terminal());
}

// ---------------------------------------------------------------------------
// Capability terminal
// ---------------------------------------------------------------------------

TEST(CapabilityTerminal, ColourCountRules) {
    struct Case {
        const char* what;
        bool setaf;
        bool setab;
        std::optional<std::uint32_t> colors;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"all three", true, true, 8, 8},
        {"256 colours", true, true, 256, 256},
        {"no setab", true, false, 8, 0},
        {"no setaf", false, true, 8, 0},
        {"no colors", true, true, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        TerminalDescription d = colour_description(0);
        if (!c.setaf) d.strings.erase("setaf");
        if (!c.setab) d.strings.erase("setab");
        // colour_description(0) always sets "colors", so it is removed and then set again only
        // when the case gives a value.
        d.numbers.erase("colors");
        if (c.colors) d.numbers["colors"] = *c.colors;
        OutputLog log;
        CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), d);
        EXPECT_EQ(terminal.colour_count(), c.expected) << c.what;
    }
}

TEST(CapabilityTerminal, ForegroundOnEightColours) {
    struct Case {
        std::uint32_t colour;
        std::optional<std::string> sent;  // nullopt: refused, nothing written
    };
    const Case cases[] = {
        {0, "\x1b[30m"}, {1, "\x1b[31m"}, {2, "\x1b[32m"}, {7, "\x1b[37m"},
        // bright colours the terminal lacks are sent in their normal form
        {8, "\x1b[30m"}, {9, "\x1b[31m"}, {15, "\x1b[37m"},
        {16, std::nullopt}, {255, std::nullopt}, {0xFFFFFFFFu, std::nullopt},
    };
    for (const Case& c : cases) {
        OutputLog log;
        CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), colour_description(8));
        IoResult<bool> sent = terminal.set_foreground(c.colour);
        ASSERT_TRUE(sent.is_ok()) << c.colour;
        // Refused colours are not errors: the result is ok, with value false.
        EXPECT_EQ(sent.value(), c.sent.has_value()) << c.colour;
        EXPECT_EQ(log.bytes, c.sent.value_or("")) << c.colour;
    }
}

TEST(CapabilityTerminal, BrightColoursKeptWhenTheTerminalHasThem) {
    // 256 colours, so no bright colour is shifted down. The expected bytes show this setaf program
    // sends a different form for each range: 3 gives "\x1b[33m", 9 gives "\x1b[91m" and 200 gives
    // "\x1b[38;5;200m".
    TerminalDescription d = colour_description(256);
    d.strings["setaf"] = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
    OutputLog log;
    CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), d);
    ASSERT_TRUE(terminal.set_foreground(9).value());
    ASSERT_TRUE(terminal.set_foreground(3).value());
    ASSERT_TRUE(terminal.set_foreground(200).value());
    EXPECT_EQ(log.bytes, "\x1b[91m\x1b[33m\x1b[38;5;200m");

    // With 16 colours, 9 stays bright.
    OutputLog log16;
    // 9 is below 16, so the fallback does not apply.
    d.numbers["colors"] = 16;
    CapabilityTerminal sixteen(std::make_unique<MemoryOutput>(log16), d);
    ASSERT_TRUE(sixteen.set_foreground(9).value());
    EXPECT_EQ(log16.bytes, "\x1b[91m");
}

TEST(CapabilityTerminal, WithoutSetabNoColourButResetStillSent) {
    TerminalDescription d = colour_description(8);
    d.strings.erase("setab");
    OutputLog log;
    // Without setab the colour count is 0. set_foreground refuses colour 1, but the reset does not
    // depend on the count.
    CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), d);
    IoResult<bool> coloured = terminal.set_foreground(1);
    ASSERT_TRUE(coloured.is_ok());
    EXPECT_FALSE(coloured.value());
    EXPECT_EQ(log.bytes, "");
    IoResult<bool> reset = terminal.reset_colours();
    ASSERT_TRUE(reset.is_ok());
    EXPECT_TRUE(reset.value());
    EXPECT_EQ(log.bytes, "\x1b(B\x1b[m");
}

TEST(CapabilityTerminal, ResetUsesFirstOfSgr0SgrOp) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> strings;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {{{"sgr0", "A"}, {"sgr", "B"}, {"op", "C"}}, "A"},
        {{{"sgr", "B"}, {"op", "C"}}, "B"},
        {{{"op", "\x1b[39;49m"}}, "\x1b[39;49m"},
        // all nine parameters read as 0
        {{{"sgr", "\x1b[0%?%p1%t;7%;%?%p9%t\x0e%;m"}}, "\x1b[0m"},
        // an empty (cancelled) capability is present and sends nothing
        {{{"sgr0", ""}, {"op", "C"}}, ""},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalDescription d;
        for (const auto& [name, value] : c.strings) d.strings[name] = value;
        OutputLog log;
        CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), d);
        IoResult<bool> reset = terminal.reset_colours();
        ASSERT_TRUE(reset.is_ok());
        EXPECT_EQ(reset.value(), c.sent.has_value());
        EXPECT_EQ(log.bytes, c.sent.value_or(""));
    }
}

TEST(CapabilityTerminal, ExpansionErrorBecomesAnIoError) {
    TerminalDescription d = colour_description(8);
    d.strings["setaf"] = "\x1b[%p1%sm";
    d.strings["sgr0"] = "%d";
    OutputLog log;
    CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), d);
    IoResult<bool> coloured = terminal.set_foreground(1);
    ASSERT_FALSE(coloured.is_ok());
    EXPECT_EQ(coloured.error().kind, platform::ErrorKind::Other);
    // The messages come from the expansion unchanged: %s on a number fails, and %d with nothing
    // pushed finds an empty stack.
    EXPECT_EQ(coloured.error().message, "non-number on stack with %s");
    IoResult<bool> reset = terminal.reset_colours();
    ASSERT_FALSE(reset.is_ok());
    EXPECT_EQ(reset.error().message, "stack is empty");
    // Both expansions fail before anything reaches write_all.
    EXPECT_EQ(log.bytes, "");
}

TEST(CapabilityTerminal, VariablesAreFreshForEveryExpansion) {
    TerminalDescription d = colour_description(8);
    // Adds the colour to dynamic variable a and prints the sum: a fresh set
    // of variables prints the colour itself every time.
    d.strings["setaf"] = "[%ga%p1%+%Pa%ga%d]";
    OutputLog log;
    CapabilityTerminal terminal(std::make_unique<MemoryOutput>(log), d);
    ASSERT_TRUE(terminal.set_foreground(3).value());
    ASSERT_TRUE(terminal.set_foreground(3).value());
    // If the variables survived between calls, the second call would print [6].
    EXPECT_EQ(log.bytes, "[3][3]");
}

// ---------------------------------------------------------------------------
// Console terminal
// ---------------------------------------------------------------------------

struct FakeConsole {
    explicit FakeConsole(std::optional<std::uint16_t> starting) : attribute(starting) {}

    std::optional<std::uint16_t> attribute;
    std::vector<std::uint16_t> set_calls;
    // Because flush comes before set in apply, these counts show whether each attribute change
    // followed a flush.
    std::vector<std::size_t> flushes_at_set;  // output flushes seen at each set
    const OutputLog* log = nullptr;

    // The lambdas capture `this`, so the FakeConsole must outlive any terminal given this api.
    ConsoleAttributes api() {
        return ConsoleAttributes{
            [this] { return attribute; },
            [this](std::uint16_t a) {
                set_calls.push_back(a);
                flushes_at_set.push_back(log ? log->flushes : 0);
            },
        };
    }
};

TEST(ConsoleTerminal, AttributeTableBothWays) {
    const std::uint32_t bits[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (std::uint32_t colour = 0; colour < 8; ++colour) {
        EXPECT_EQ(console_colour_bits(colour), bits[colour]) << colour;
        EXPECT_EQ(console_colour_bits(bits[colour]), colour) << colour;
        EXPECT_EQ(console_attribute(colour, 0), bits[colour]);
        EXPECT_EQ(console_attribute(colour + 8, 0), bits[colour] | 0x08u);
        EXPECT_EQ(console_attribute(0, colour), bits[colour] << 4);
        EXPECT_EQ(console_attribute(0, colour + 8), (bits[colour] << 4) | 0x80u);
    }
}

TEST(ConsoleTerminal, WhiteOnBlackConsole) {
    OutputLog log;
    FakeConsole console(0x07);
    ConsoleTerminal terminal(std::make_unique<MemoryOutput>(log), console.api());
    EXPECT_EQ(terminal.default_foreground(), 7u);
    EXPECT_EQ(terminal.default_background(), 0u);
    ASSERT_TRUE(terminal.set_foreground(1).value());
    ASSERT_TRUE(terminal.reset_colours().value());
    ASSERT_TRUE(terminal.set_foreground(9).value());
    // Red is bits 4, so the first call sets 0x04. The reset gives back 0x07. Colour 9 gives 4 |
    // 0x08 = 0x0C.
    EXPECT_EQ(console.set_calls, (std::vector<std::uint16_t>{0x04, 0x07, 0x0C}));
    EXPECT_EQ(log.bytes, "");  // the console terminal writes no bytes of its own
}

TEST(ConsoleTerminal, BrightWhiteOnBlueConsole) {
    OutputLog log;
    FakeConsole console(0x1F);
    ConsoleTerminal terminal(std::make_unique<MemoryOutput>(log), console.api());
    // 0x1F: low bits 7 plus intensity give 15; background bits 1 map to colour 4.
    EXPECT_EQ(terminal.default_foreground(), 15u);
    EXPECT_EQ(terminal.default_background(), 4u);
    ASSERT_TRUE(terminal.set_foreground(2).value());
    EXPECT_EQ(terminal.background(), 4u);  // only a reset changes the background
    ASSERT_TRUE(terminal.reset_colours().value());
    // Green keeps the blue background: 0x02 | (1 << 4) = 0x12. The reset re-encodes 15 on 4 as
    // 0x0F | 0x10 = 0x1F.
    EXPECT_EQ(console.set_calls, (std::vector<std::uint16_t>{0x12, 0x1F}));
}

TEST(ConsoleTerminal, ResetRestoresEveryStartingAttribute) {
    // Every one of the 256 attribute words is decoded into defaults and must re-encode to the same
    // word after a reset.
    for (std::uint16_t attribute = 0; attribute < 256; ++attribute) {
        OutputLog log;
        FakeConsole console(attribute);
        ConsoleTerminal terminal(std::make_unique<MemoryOutput>(log), console.api());
        ASSERT_TRUE(terminal.set_foreground(5).value());
        ASSERT_TRUE(terminal.reset_colours().value());
        ASSERT_EQ(console.set_calls.size(), 2u);
        EXPECT_EQ(console.set_calls[1], attribute);
    }
}

TEST(ConsoleTerminal, RedirectedOutputUsesWhiteOnBlack) {
    OutputLog log;
    FakeConsole console(std::nullopt);
    ConsoleTerminal terminal(std::make_unique<MemoryOutput>(log), console.api());
    EXPECT_EQ(terminal.default_foreground(), 7u);
    EXPECT_EQ(terminal.default_background(), 0u);
    EXPECT_EQ(terminal.foreground(), 7u);
    EXPECT_EQ(terminal.background(), 0u);
    ASSERT_TRUE(terminal.set_foreground(3).value());
    ASSERT_TRUE(terminal.reset_colours().value());
    // Yellow is bits 6, so 0x06 on the default black background; the reset sets 0x07.
    EXPECT_EQ(console.set_calls, (std::vector<std::uint16_t>{0x06, 0x07}));
}

TEST(ConsoleTerminal, FlushesBeforeEveryAttributeChangeAndIgnoresFlushErrors) {
    OutputLog log;
    FakeConsole console(0x07);
    console.log = &log;
    auto output = std::make_unique<MemoryOutput>(log);
    MemoryOutput* raw = output.get();
    ConsoleTerminal terminal(std::move(output), console.api());
    // write_all does not flush, so the first attribute change sees 1 flush, the one apply makes.
    ASSERT_TRUE(terminal.write_all("before"));
    ASSERT_TRUE(terminal.set_foreground(2).value());
    // The failing flush is still counted, because the counter goes up before the failure check.
    // That is why the reset sees 2, and it still sets the attribute and returns true.
    raw->fail_flush = true;
    IoResult<bool> reset = terminal.reset_colours();
    ASSERT_TRUE(reset.is_ok());
    EXPECT_TRUE(reset.value());
    EXPECT_EQ(console.flushes_at_set, (std::vector<std::size_t>{1, 2}));
}

TEST(ConsoleTerminal, ColoursBeyondFifteenUseTheirLowBits) {
    OutputLog log;
    FakeConsole console(0x07);
    ConsoleTerminal terminal(std::make_unique<MemoryOutput>(log), console.api());
    ASSERT_TRUE(terminal.set_foreground(17).value());  // 17 % 8 = 1 (red), above 7: intense
    EXPECT_EQ(console.set_calls, (std::vector<std::uint16_t>{0x0C}));
}

// ---------------------------------------------------------------------------
// Choosing the terminal and the colour rule
// ---------------------------------------------------------------------------

TEST(MakeTerminal, CapabilityWhenLoadedElseConsole) {
    OutputLog log;
    FakeConsole console(0x07);
    // A TerminalDescription is passed where a loaded result is expected.
    auto capability = make_terminal(colour_description(8), std::make_unique<MemoryOutput>(log), console.api());
    ASSERT_NE(dynamic_cast<CapabilityTerminal*>(capability.get()), nullptr);
    EXPECT_EQ(static_cast<CapabilityTerminal*>(capability.get())->colour_count(), 8u);

    // The failure's text plays no part in the choice.
    auto fallback = make_terminal(TextResult<TerminalDescription>::failure("terminfo file not found"),
                                  std::make_unique<MemoryOutput>(log), console.api());
    ASSERT_NE(dynamic_cast<ConsoleTerminal*>(fallback.get()), nullptr);
    ASSERT_TRUE(fallback->set_foreground(1).value());
    // Only the console was touched; colour 1 set 0x04.
    EXPECT_EQ(console.set_calls, (std::vector<std::uint16_t>{0x04}));
}

TEST(OpenStdoutTerminal, AlwaysGivesATerminal) {
    // Whichever kind the environment leads to, both kinds report that they are terminals.
    std::unique_ptr<ReportSink> sink = open_stdout_terminal();
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(sink->is_terminal());
}

}  // namespace
}  // namespace runner::term
