// Finding the tool under test and running it as a child process.
//
// locate_tool finds the executable (TOOL_BIN_EXE_{name}, else beside the
// suite executable); tool_command builds a ToolCommand for it, honouring the
// runner wrapper TARGET_{TRIPLE}_RUNNER; run_collect runs a command to its end
// with all three standard streams on pipes and collects both outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace intake {

// A command that has not run yet.
struct ToolCommand {
    // The executable to start: the tool itself, or the first word of the
    // runner wrapper. An OS path, taken as it is (it need not be valid
    // Unicode).
    std::filesystem::path program;
    // The wrapper's further words and the tool path when a wrapper is in use,
    // then the arguments the cases add. Each is passed verbatim.
    std::vector<std::string> arguments;
    // Set for the child on top of the inherited environment, in order.
    std::vector<std::pair<std::string, std::string>> environment;
    // Bytes for the child's standard input; none unless a case sets them.
    std::optional<std::string> stdin_bytes;
};

// The result of one completed run.
struct ToolOutput {
    // The exit status the operating system reports; success is code 0.
    platform::ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// The tool's executable path: the value of TOOL_BIN_EXE_{name} when set,
// exactly as the operating system holds it (bytes on POSIX, UTF-16 on
// Windows, valid Unicode or not), else {name}{exe suffix} in the suite
// executable's directory (its parent when that directory is called "deps")
// when something exists there. Stops the calling case with a failure signal
// when neither applies.
std::filesystem::path locate_tool(std::string_view name);

// Where the fallback looks for the tool, given the suite executable's path.
std::string fallback_tool_path(std::string_view exe_path, std::string_view name);

// The message of the failure signal when the tool cannot be located;
// `available` holds the names of the TOOL_BIN_EXE_ variables that are set
// (prefix removed), in environment order.
std::string unset_message(std::string_view name, const std::vector<std::string>& available);

// Name of the runner-wrapper variable for a target triple:
// "x86_64-pc-windows-msvc" gives TARGET_X86_64_PC_WINDOWS_MSVC_RUNNER.
std::string runner_variable_name(std::string_view triple);

// Locates the tool and builds a command for it. A located path that is not an
// existing regular file gives a NotFound error carrying that path (as text:
// on Windows an unpaired surrogate shows as U+FFFD).
platform::Result<ToolCommand> tool_command(std::string_view name);

// Builds the command for a tool at `tool_path`, given the runner wrapper's
// value (nullopt: no wrapper). With a wrapper the tool path becomes an
// argument, which is text: bytes unchanged on POSIX, UTF-8 on Windows.
ToolCommand command_for(std::filesystem::path tool_path, const std::optional<std::string>& wrapper);

void add_argument(ToolCommand& command, std::string value);
void add_arguments(ToolCommand& command, const std::vector<std::string>& values);
// A later setting of the same name replaces the earlier value.
void set_env(ToolCommand& command, std::string name, std::string value);
void set_stdin(ToolCommand& command, std::string bytes);

// Runs the command to its end through platform::run_collect: starts the
// child with piped standard streams, feeds the standard-input bytes from a
// thread of their own (a write error, such as a child that exits without
// reading, is ignored) while both output streams are read to their ends at
// the same time. Returns the error that prevented starting the child or
// waiting for it.
platform::Result<ToolOutput> run_collect(const ToolCommand& command);

}  // namespace intake
