// Finding and loading the terminal description for standard output.
//
// The terminal is named by the TERM environment variable. Its compiled
// description is searched in, in order:
//   1. the directory named by TERMINFO, when that is set;
//   2. each entry of TERMINFO_DIRS (split at ':', an empty entry standing for
//      /usr/share/terminfo) when that is set; otherwise the defaults
//      ~/.terminfo, /etc/terminfo, /lib/terminfo, /usr/share/terminfo and
//      /boot/system/data/terminfo.
// Inside a directory a description lives under the first character of its
// name (x/xterm) or under that character's code in hexadecimal (78/xterm).
//
// Failures are text; the terminal code drops them and falls back to the
// Windows console. When no usable file exists and MSYSCON says the program
// runs in mintty, a built-in description of that emulator is used instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/terminfo/parser/compiled.hpp"
#include "term/text_result.hpp"

namespace runner::term {

// The outside facts the lookup depends on, injectable for tests.
struct TerminfoEnvironment {
    // An environment variable's value; nullopt when unset or not valid text.
    std::function<std::optional<std::string>(std::string_view)> get_env;
    // The user's home directory, when known.
    std::function<std::optional<std::string>()> home_dir;
};

// The real process environment and home directory.
TerminfoEnvironment process_terminfo_environment();

// Texts of the lookup's own failures.
inline constexpr std::string_view kTermNotSetText = "TERM environment variable not set";
inline constexpr std::string_view kTerminfoNotFoundText = "terminfo file not found";

// The directories searched, in order (existing or not).
std::vector<std::string> description_directories(const TerminfoEnvironment& environment);

// The first existing path for `term` in `directories` (letter layout first,
// then hexadecimal, per directory); nullopt for an empty `term`.
std::optional<std::string> find_description_file_in(std::string_view term,
                                                    const std::vector<std::string>& directories);

// The description file for `term` under the process environment.
std::optional<std::string> find_description_file(std::string_view term);
std::optional<std::string> find_description_file(std::string_view term, const TerminfoEnvironment& environment);

// Opens and parses one compiled description file.
TextResult<TerminalDescription> read_description_file(const std::string& path);

// The whole lookup for standard output: TERM, the file, the mintty fallback.
TextResult<TerminalDescription> load_terminal_description();
TextResult<TerminalDescription> load_terminal_description(const TerminfoEnvironment& environment);

// The built-in description of mintty: names "cygwin", colors#8, and sgr0,
// bold, setaf and setab as plain ANSI sequences.
TerminalDescription builtin_mintty_description();

}  // namespace runner::term
