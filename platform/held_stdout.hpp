// Text held back from standard output for a moment: a report line's start
// that its end will probably join soon, so that both go out in one write.
// If the process dies of a fatal signal while text is held, the text is
// written to standard output before anything the crash reporter writes
// (crash_report.hpp), so what the report had to show is not lost.
//
// One text at a time, process-wide, held by the thread that writes the
// report. Only this process writes it: a forked child inherits nothing of it.
#pragma once

#include <string_view>

namespace platform {

// Whether this platform writes held text when the process crashes. Where
// it does not (Windows), hold_stdout_text() holds nothing.
bool can_hold_stdout_text();

// Holds a copy of `text` in place of any held before. False, with nothing
// held, when the platform cannot write it at a crash or `text` is longer
// than 4 KiB: the caller then writes it itself.
bool hold_stdout_text(std::string_view text);

// Forgets the held text (its owner writes it, or has written it, with what
// follows).
void release_stdout_text();

// Writes the held text to standard output now and forgets it, with plain
// writes that allocate and lock nothing (async-signal-safe): for paths that
// end the process without unwinding. Does nothing when nothing is held.
void write_held_stdout_text();

}  // namespace platform
