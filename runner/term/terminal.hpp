// Terminals: standard output plus the two colour operations the
// human-readable reports use.
//
// Two kinds exist. A CapabilityTerminal drives a terminal emulator through
// the control strings of its compiled description (TERM, terminfo/); a
// ConsoleTerminal drives the Windows console through its text-attribute
// calls. open_stdout_terminal() prefers the first and falls back to the
// second silently, so standard output always has a terminal.
//
// Colour numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,
// 6 cyan, 7 white; 8 to 15 are the bright forms of 0 to 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "report/sink.hpp"
#include "model/io.hpp"
#include "term/terminfo/parser/compiled.hpp"
#include "term/text_result.hpp"

namespace runner::term {

// Where a terminal's bytes go: standard output in the product, memory in
// tests. The terminal adds nothing of its own besides colour sequences.
class TerminalOutput {
public:
    virtual ~TerminalOutput() = default;
    // Takes some or all of `bytes`; returns how many were taken.
    virtual IoResult<std::size_t> write(std::string_view bytes) = 0;
    virtual IoStatus flush() = 0;
    // ReportSink::hold and release_held; only standard output can.
    virtual bool hold(std::string_view /*text*/) { return false; }
    virtual void release_held() {}
};

// The process's standard output (platform::write_stdout / flush_stdout).
std::unique_ptr<TerminalOutput> make_stdout_output();

// The Windows console's text-attribute calls, injectable for tests.
// `get` is nullopt when standard output is not a console (and always on
// POSIX); `set` does nothing there.
struct ConsoleAttributes {
    std::function<std::optional<std::uint16_t>()> get;
    std::function<void(std::uint16_t)> set;
};

// platform::get_console_text_attribute / set_console_text_attribute.
ConsoleAttributes platform_console_attributes();

// The terminal interface, in its operations' order: write, flush, write_all,
// set_foreground, reset_colours.
class Terminal : public ReportSink {
public:
    explicit Terminal(std::unique_ptr<TerminalOutput> output) : output_(std::move(output)) {}

    // Writes some or all of `bytes`; returns how many were taken.
    IoResult<std::size_t> write(std::string_view bytes) { return output_->write(bytes); }
    IoStatus flush() override { return output_->flush(); }
    // Repeats write until every byte is taken; an output that takes nothing
    // is an error rather than an endless loop.
    IoStatus write_all(std::string_view bytes) override;
    bool is_terminal() const override { return true; }
    bool hold(std::string_view text) override { return output_->hold(text); }
    void release_held() override { output_->release_held(); }

protected:
    TerminalOutput& output() { return *output_; }

private:
    std::unique_ptr<TerminalOutput> output_;
};

// A terminal driven by the control strings of its description.
class CapabilityTerminal final : public Terminal {
public:
    CapabilityTerminal(std::unique_ptr<TerminalOutput> output, TerminalDescription description);

    // Sends "setaf" for the colour. A bright colour (8-15) the terminal
    // lacks is sent as its normal form; a colour it still cannot show gives
    // false and writes nothing. A bad "setaf" program is an I/O error of
    // kind Other with the expansion's message.
    IoResult<bool> set_foreground(std::uint32_t colour) override;
    // Sends the first of "sgr0", "sgr", "op" the description has (with all
    // parameters 0); false when it has none.
    IoResult<bool> reset_colours() override;

    // "colors" when the description has both "setaf" and "setab", else 0.
    std::uint32_t colour_count() const { return colour_count_; }
    const TerminalDescription& description() const { return description_; }

private:
    IoResult<bool> send(const std::string& capability, std::int32_t parameter, bool with_parameter);

    TerminalDescription description_;
    std::uint32_t colour_count_ = 0;
};

// The Windows console attribute word of a foreground and background colour
// (bit 0 blue, 1 green, 2 red, 3 intensity; bits 4-7 the same for the
// background).
std::uint16_t console_attribute(std::uint32_t foreground, std::uint32_t background);

// The colour number (0-7) for three attribute colour bits, and back; the
// same table serves both ways.
std::uint32_t console_colour_bits(std::uint32_t value);

// A terminal driven by the Windows console's text attribute. Its colour
// operations always succeed: on a redirected standard output the attribute
// calls simply change nothing.
class ConsoleTerminal final : public Terminal {
public:
    // Reads the current attribute once: it becomes the default colours
    // (white on black when the console cannot be asked).
    ConsoleTerminal(std::unique_ptr<TerminalOutput> output, ConsoleAttributes console);

    IoResult<bool> set_foreground(std::uint32_t colour) override;
    IoResult<bool> reset_colours() override;

    std::uint32_t default_foreground() const { return default_foreground_; }
    std::uint32_t default_background() const { return default_background_; }
    std::uint32_t foreground() const { return foreground_; }
    std::uint32_t background() const { return background_; }

private:
    void apply();

    ConsoleAttributes console_;
    std::uint32_t default_foreground_ = 7;
    std::uint32_t default_background_ = 0;
    std::uint32_t foreground_ = 7;
    std::uint32_t background_ = 0;
};

// A capability terminal when a description was loaded, else a console one.
std::unique_ptr<Terminal> make_terminal(TextResult<TerminalDescription> loaded, std::unique_ptr<TerminalOutput> output,
                                        ConsoleAttributes console);

// The terminal for standard output (what the console run and the listing
// write through).
std::unique_ptr<ReportSink> open_stdout_terminal();

}  // namespace runner::term
