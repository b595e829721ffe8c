// The sink the report formatters write to.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "model/io.hpp"

namespace runner {

// Where a formatter writes: standard output through a terminal, which can
// also set colours (term/terminal.hpp). Chosen once, when the formatter is
// built.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual IoStatus write_all(std::string_view bytes) = 0;
    virtual IoStatus flush() = 0;
    // True for a terminal (colour operations are meaningful).
    virtual bool is_terminal() const = 0;
    // Colour numbers 0-15 (0 black, 1 red, 2 green, 3 yellow, 4 blue,
    // 5 magenta, 6 cyan, 7 white, 8-15 bright). True when the change was
    // sent; false when this sink cannot show it (nothing written).
    virtual IoResult<bool> set_foreground(std::uint32_t colour) = 0;
    virtual IoResult<bool> reset_colours() = 0;
    // Keeps `text` back instead of writing it now, to be written with what
    // follows it, and written by itself should the process crash first
    // (platform/held_stdout.hpp). False, with nothing kept, where this sink
    // cannot: the caller writes the text itself. The sink keeps one text at
    // a time; release_held forgets it.
    virtual bool hold(std::string_view /*text*/) { return false; }
    virtual void release_held() {}
};

// Flushes `sink` after every write, so that each piece reaches the operating
// system at once and is not lost when the process dies before its end (a
// crash, an abort). For formatters that do not flush by themselves (JSON).
std::unique_ptr<ReportSink> make_write_through_sink(std::unique_ptr<ReportSink> sink);

}  // namespace runner
