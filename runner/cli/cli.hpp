// The command line: option table, tokenising, evaluation into RunOptions,
// and the help text.
//
// parse_command_line(arguments) reads the process environment and writes
// the help text to standard output and the `--logfile` warning to standard
// error. The overload below takes those as a ParseContext so that every path
// can be driven without touching the real environment or streams.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/env.hpp"
#include "cli/options.hpp"
#include "model/io.hpp"

namespace runner {

struct ParseContext {
    EnvLookup env;
    // Receives the whole help text in one call. An error raises a failure
    // signal: the help was asked for and could not be shown, which must not
    // end like a success.
    std::function<IoStatus(std::string_view)> write_help;
    // Receives the `--logfile` deprecation warning (no line break after it).
    std::function<void(std::string_view)> write_warning;
};

// The process environment, standard output (flushed after the help text)
// and standard error. A failed warning write is ignored: it is only a
// diagnostic on a stream that is then gone.
ParseContext process_parse_context();

// `arguments`: the full argument list, program path first.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments);
ParseOutcome parse_command_line(const std::vector<std::string>& arguments, const ParseContext& context);

// The option table; `with_alias` adds the deprecated `--nocapture` row
// (parsing knows it, the help text does not show it).
std::vector<OptionDefinition> build_option_table(bool with_alias);

// The options beyond the standard set, shown in a section of their own
// after the standard help text.
std::vector<OptionDefinition> additional_option_table();

// A number of seconds as "--timeout" takes it: digits, optionally a point
// and up to nine more digits, greater than zero ("2", "0.5", "1.25").
std::optional<Duration> parse_seconds(std::string_view text);

// "FORMAT=PATH" as "--report" takes it, FORMAT one of junit, json, github.
std::optional<ReportFile> parse_report_file(std::string_view text);

// The full help text for `program_name` (the first argument, or "..." when
// there are no arguments).
std::string help_text(std::string_view program_name);

// One option row of the help text, without the line break that ends it.
// `table_has_short_names`: whether any row of the table has a short name
// (rows without one are then indented to line up with those that have).
std::string help_row(const OptionDefinition& option, bool table_has_short_names);

// Lays out a description: trimmed, split at line breaks, words filled
// greedily into lines of at most 54 bytes (a longer word stands alone),
// lines without words dropped.
std::vector<std::string> wrap_description(std::string_view description);

}  // namespace runner
