// `pelk new-alarm`: parse the command line, validate it and schedule the alarm.
//
//   pelk new-alarm ID WHEN [--message-file PATH] [--] [BODY...]
//
// The body comes from exactly one source: the message file, the positional
// words after the options (joined by single spaces), or standard input when
// neither is given. The alarm is written to SPT_HOME/alarms/ID.alarm: first
// under a hidden temporary name in the same folder, then moved to its final
// name in one step, so the folder never holds half an alarm.
//
// Before writing, the folder is checked (a symbolic link or junction in
// place of SPT_HOME/alarms is refused, so nothing is written outside
// SPT_HOME), and temporary files that killed runs left behind are swept
// away: names of our own pattern (".ID.alarm.TAG.tmp", TAG being
// kTempTagLength letters and digits) that are plain files last modified
// kStaleTempSeconds or more before now. A live run holds its temporary file
// for milliseconds, so that age only ever matches leftovers. The temporary
// file is created new (never through a link) and flushed to the disk before
// it is moved into place, so a power cut cannot publish an empty alarm.
//
// The body is at most kMaxBodyBytes (1 MiB) from any source; at most one byte
// more is ever read, so an endless source (/dev/zero) is refused, not
// swallowed.
//
// Results on standard error:
//   "NEW-ALARM-SCHEDULED id=ID due=YYYY-MM-DDTHH:MM:SSZ"            exit 0
//   "NEW-ALARM-INVALID: {reason}" (+ usage line for usage errors)   exit 2
//   "NEW-ALARM-FAILED: {reason}" (the file system let us down, or
//   memory ran out)                                                 exit 1
// Every value a message echoes (arguments, paths, error texts) goes through
// escape_text, so nothing a user typed can start a line of its own or send
// terminal control sequences.
//
// The logic lives here with every outside input passed in (arguments, the
// SPT_HOME value, standard input, the clock), so tests call it directly;
// main.cpp only gathers those inputs from the platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace pelk {

inline constexpr int kExitScheduled = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitInvalid = 2;

inline constexpr std::string_view kUsageLine =
    "usage: pelk new-alarm ID WHEN [--message-file PATH] [--] [BODY...]\n";

// Written when memory runs out: a constant, so writing it needs no memory.
inline constexpr std::string_view kOutOfMemoryLine = "NEW-ALARM-FAILED: out of memory\n";
inline constexpr std::string_view kInternalErrorLine = "NEW-ALARM-FAILED: internal error\n";

// Largest body, in bytes, from any source.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

// Length of the random tag in temporary file names (letters and digits).
inline constexpr std::size_t kTempTagLength = 12;

// Age from which a temporary file of our naming pattern is a leftover.
inline constexpr std::int64_t kStaleTempSeconds = 10 * 60;

// The latest due time we accept: 9999-12-31T23:59:59Z, so that every due
// time has a four-digit year.
inline constexpr std::int64_t kLatestDueTime = 253402300799;

// Longest alarm id, in bytes; keeps the file names well inside the limits of
// every file system.
inline constexpr std::size_t kMaxIdLength = 128;

// Everything the command takes from outside its arguments.
struct Inputs {
    // The value of SPT_HOME; nullopt when unset.
    std::optional<std::string> spt_home;
    // Reads standard input to its end or to `max_bytes` bytes, whichever
    // comes first; called only when the body comes from there.
    std::function<platform::Result<std::string>(std::size_t max_bytes)> read_stdin;
    // Now, in seconds since 1970-01-01T00:00:00Z.
    std::int64_t now_unix_seconds = 0;
    // Distinguishes this run's temporary file from those of concurrent runs
    // (kTempTagLength random letters and digits).
    std::string temp_tag;
};

struct Outcome {
    int exit_code = kExitScheduled;
    std::string stdout_text;
    std::string stderr_text;
    // Path of the alarm file written, when one was.
    std::optional<std::string> alarm_path;
};

// Runs the command. `args` are the process arguments after the program name.
Outcome run(const std::vector<std::string>& args, const Inputs& inputs);

// The outcome when the process's command line cannot be read as text.
Outcome unreadable_command_line(const platform::Error& error);

// Runs the whole tool (`body` returns its exit status) so that it never ends
// without a marker: std::bad_alloc escaping it writes kOutOfMemoryLine
// through `write_err`, any other exception a NEW-ALARM-FAILED line, and the
// status is then kExitFailed.
int run_guarded(const std::function<int()>& body, const std::function<void(std::string_view)>& write_err) noexcept;

// --- the pieces, exposed for tests --------------------------------------

// `text` made safe to echo inside one line of a message: control characters
// (C0, DEL, C1) and every byte that is not part of valid UTF-8 become
// "\xHH" (C1 and the Unicode line separators and bidirectional controls as
// "\u{HHHH}"), and backslash and double quote are escaped with a backslash,
// so the result is unambiguous. Ordinary text, non-ASCII letters included,
// is unchanged.
std::string escape_text(std::string_view text);

// Seconds of a relative time "+<n><unit>" (unit s, m, h or d; n decimal
// digits). nullopt when malformed or when the seconds overflow 64 bits.
std::optional<std::int64_t> parse_relative_time(std::string_view text);

// Why `id` cannot name an alarm file, or nullopt when it can. Rejected: empty,
// too long, not UTF-8, a leading "." (covers "." and ".."), path separators,
// colons (drives, streams), control characters (C0, DEL, C1), the characters
// Windows forbids in names, and Windows device names, case-insensitive and
// whatever follows a ".": CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, and
// COM and LPT followed by a digit or a superscript 1, 2 or 3.
std::optional<std::string> id_problem(std::string_view id);

// Whether `word` starts with the installation directory that the path
// conversion of a Unix-like shell on Windows puts in front of an argument
// beginning with "/": "<letter>:/Program Files/Git/",
// "<letter>:/Program Files (x86)/Git/", "<letter>:/msys64/" or
// "<letter>:/msys32/" (case-insensitive).
bool is_msys_mangled(std::string_view word);

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since the epoch (0 <= t <= kLatestDueTime).
std::string format_utc(std::int64_t unix_seconds);

// The content of an alarm file.
std::string alarm_file_contents(std::string_view id, std::int64_t due_unix_seconds,
                                std::string_view body);

}  // namespace pelk
