/*
 * Terminals that write report text and colour changes to standard output. Each terminal owns a
 * TerminalOutput and sends its bytes through Terminal::write_all. A CapabilityTerminal expands its
 * description's control strings and writes them through that same loop, so colour and text share
 * one stream. A ConsoleTerminal writes no bytes of its own: it keeps foreground and background
 * numbers, flushes, and then sets the console's attribute word. make_terminal picks between the
 * two, and open_stdout_terminal wires them to the real standard output, the loaded description and
 * the platform's console calls.
 */
#include "term/terminal.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/held_stdout.hpp"
#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "term/terminfo/parm/parm.hpp"
#include "term/terminfo/terminfo.hpp"

namespace runner::term {

namespace {

// Standard output under the process-wide standard-output lock, like every
// other writer of the real stream, so that the failure hook can keep the
// console to itself while the process ends.
class StdoutOutput final : public TerminalOutput {
public:
    // The whole size is returned once write_stdout succeeds, so write_all goes through standard
    // output in one pass.
    IoResult<std::size_t> write(std::string_view bytes) override {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        RUNNER_TRY(platform::write_stdout(bytes));
        return bytes.size();
    }
    IoStatus flush() override {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        return platform::flush_stdout();
    }
    bool hold(std::string_view text) override { return platform::hold_stdout_text(text); }
    void release_held() override { platform::release_stdout_text(); }
};

// Colour number <-> the console's blue (1), green (2), red (4) bits.
constexpr std::array<std::uint32_t, 8> kConsoleColourTable = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::unique_ptr<TerminalOutput> make_stdout_output() { return std::make_unique<StdoutOutput>(); }

ConsoleAttributes platform_console_attributes() {
    return ConsoleAttributes{
        [] { return platform::get_console_text_attribute(); },
        [](std::uint16_t attribute) {
            // The attribute change takes the same lock as the writers, so it cannot land between
            // the bytes of another write to the real stream.
            std::lock_guard<std::recursive_mutex> guard(stdout_lock());
            platform::set_console_text_attribute(attribute);
        },
    };
}

// ---------------------------------------------------------------------------
// Terminal
// ---------------------------------------------------------------------------

IoStatus Terminal::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        IoResult<std::size_t> taken = write(bytes);
        if (!taken) return taken.error();
        if (taken.value() == 0) {
            return platform::Error::custom(platform::ErrorKind::Other, "the output took none of the bytes");
        }
        // The count is clamped so that remove_prefix never goes past the end of the view, even if
        // an output reports more than it was given.
        bytes.remove_prefix(std::min(taken.value(), bytes.size()));
    }
    return IoStatus::ok();
}

// ---------------------------------------------------------------------------
// CapabilityTerminal
// ---------------------------------------------------------------------------

CapabilityTerminal::CapabilityTerminal(std::unique_ptr<TerminalOutput> output, TerminalDescription description)
    : Terminal(std::move(output)), description_(std::move(description)) {
    // Without both strings the count stays 0, and set_foreground then refuses every colour, while
    // reset_colours still works.
    if (description_.strings.count("setaf") != 0 && description_.strings.count("setab") != 0) {
        const auto colors = description_.numbers.find("colors");
        colour_count_ = colors == description_.numbers.end() ? 0 : colors->second;
    }
}

IoResult<bool> CapabilityTerminal::send(const std::string& capability, std::int32_t parameter,
                                        bool with_parameter) {
    // A fresh set of variables for each expansion, so one expansion's stored values never reach
    // the next.
    CapabilityVariables variables;
    const std::int32_t parameters[1] = {parameter};
    TextResult<std::string> expanded =
        expand_capability(capability, std::span<const std::int32_t>(parameters, with_parameter ? 1 : 0), variables);
    if (!expanded) return platform::Error::custom(platform::ErrorKind::Other, expanded.error());
    RUNNER_TRY(write_all(expanded.value()));
    return true;
}

IoResult<bool> CapabilityTerminal::set_foreground(std::uint32_t colour) {
    // Only 8 to 15 fall back to their normal form. For example, with 8 colours 9 becomes 1, but
    // with 16 colours 9 stays 9.
    if (colour >= 8 && colour <= 15 && colour >= colour_count_) colour -= 8;
    // A count of 0 refuses every colour; nothing is written in that case.
    if (colour >= colour_count_) return false;
    const auto setaf = description_.strings.find("setaf");
    if (setaf == description_.strings.end()) return false;
    return send(setaf->second, static_cast<std::int32_t>(colour), true);
}

IoResult<bool> CapabilityTerminal::reset_colours() {
    for (const char* name : {"sgr0", "sgr", "op"}) {
        const auto found = description_.strings.find(name);
        // The first name present wins, even when its string is empty: the reset then writes
        // nothing and still gives true.
        if (found != description_.strings.end()) return send(found->second, 0, false);
    }
    return false;
}

// ---------------------------------------------------------------------------
// ConsoleTerminal
// ---------------------------------------------------------------------------

std::uint32_t console_colour_bits(std::uint32_t value) { return kConsoleColourTable[value % 8]; }

// Any value above 7 sets the intensity bit, and the low three bits pick the colour. For example,
// foreground 9 on background 0 gives 4 | 0x08 = 0x0C, and 17 gives the same.
std::uint16_t console_attribute(std::uint32_t foreground, std::uint32_t background) {
    std::uint32_t attribute = console_colour_bits(foreground);
    if (foreground > 7) attribute |= 0x08;
    attribute |= console_colour_bits(background) << 4;
    if (background > 7) attribute |= 0x80;
    return static_cast<std::uint16_t>(attribute);
}

ConsoleTerminal::ConsoleTerminal(std::unique_ptr<TerminalOutput> output, ConsoleAttributes console)
    : Terminal(std::move(output)), console_(std::move(console)) {
    // An empty get function is treated like a console that cannot be asked, so the defaults stay 7
    // and 0.
    const std::optional<std::uint16_t> attribute = console_.get ? console_.get() : std::nullopt;
    if (attribute) {
        // For example, 0x1F decodes to foreground 7 + 8 = 15 (bit 0x08 set) and background
        // colour_bits(1) = 4, with bit 0x80 clear.
        default_foreground_ = console_colour_bits(*attribute & 0x7u) + ((*attribute & 0x08u) ? 8 : 0);
        default_background_ = console_colour_bits((*attribute >> 4) & 0x7u) + ((*attribute & 0x80u) ? 8 : 0);
    }
    // The current colours start at the defaults, so a later set_foreground keeps the starting
    // background.
    foreground_ = default_foreground_;
    background_ = default_background_;
}

void ConsoleTerminal::apply() {
    // Text already written keeps the old colours; a flush error changes
    // nothing here (the next write reports it).
    (void)flush();
    // With no set function only the stored colours change.
    if (console_.set) console_.set(console_attribute(foreground_, background_));
}

// Any number is accepted and stored as it is; console_attribute reduces it only when the word is
// built.
IoResult<bool> ConsoleTerminal::set_foreground(std::uint32_t colour) {
    foreground_ = colour;
    apply();
    return true;
}

IoResult<bool> ConsoleTerminal::reset_colours() {
    foreground_ = default_foreground_;
    background_ = default_background_;
    apply();
    return true;
}

// ---------------------------------------------------------------------------
// Opening and the colour rule
// ---------------------------------------------------------------------------

std::unique_ptr<Terminal> make_terminal(TextResult<TerminalDescription> loaded, std::unique_ptr<TerminalOutput> output,
                                        ConsoleAttributes console) {
    // The loaded description moves into the terminal.
    if (loaded) return std::make_unique<CapabilityTerminal>(std::move(output), std::move(loaded).value());
    // Why no description was usable is of no interest here: the console
    // terminal always works.
    return std::make_unique<ConsoleTerminal>(std::move(output), std::move(console));
}

std::unique_ptr<ReportSink> open_stdout_terminal() {
    return make_terminal(load_terminal_description(), make_stdout_output(), platform_console_attributes());
}

}  // namespace runner::term
