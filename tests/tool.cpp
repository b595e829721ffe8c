#include "tests/tool.hpp"

#include <cctype>
#include <utility>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runner/failure.hpp"

namespace intake {

namespace {

constexpr std::string_view kToolVariablePrefix = "TOOL_BIN_EXE_";

bool is_separator(char c) { return c == '/' || c == platform::path_separator(); }

// The last component of a path, and everything before it (without the
// separator between them).
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    if (at == 0) return {std::string_view{}, path};
    // A separator at the very start is the root itself and stays.
    return {path.substr(0, at == 1 ? 1 : at - 1), path.substr(at)};
}

}  // namespace

std::string fallback_tool_path(std::string_view exe_path, std::string_view name) {
    std::string_view dir = split_last(exe_path).first;
    if (split_last(dir).second == "deps") dir = split_last(dir).first;
    return platform::join_path(dir, std::string(name) + std::string(platform::exe_suffix()));
}

std::string unset_message(std::string_view name, const std::vector<std::string>& available) {
    std::string message = "`TOOL_BIN_EXE_" + std::string(name) + "` is unset\nhelp: ";
    if (available.empty()) {
        message += "if this is running within a unit test, move it to an integration test to gain access to `TOOL_BIN_EXE_" +
                   std::string(name) + "`";
        return message;
    }
    message += "available binary names are ";
    for (std::size_t i = 0; i < available.size(); ++i) {
        if (i != 0) message += ", ";
        message += '"' + available[i] + '"';
    }
    return message;
}

std::filesystem::path locate_tool(std::string_view name) {
    const std::string variable = std::string(kToolVariablePrefix) + std::string(name);
    // A set value is the path without any check, whatever it holds: a value
    // that is not valid Unicode must not quietly hand the run to the tool
    // beside the suite.
    if (std::optional<std::filesystem::path> set = platform::get_env_native(variable)) return *set;

    if (platform::Result<std::string> exe = platform::current_exe_path()) {
        std::string beside = fallback_tool_path(exe.value(), name);
        if (platform::path_exists(beside)) return platform::to_native_path(beside);
    }

    std::vector<std::string> available;
    for (const auto& [key, value] : platform::env_list()) {
        if (key.compare(0, kToolVariablePrefix.size(), kToolVariablePrefix) == 0) {
            available.push_back(key.substr(kToolVariablePrefix.size()));
        }
    }
    runner::fail(unset_message(name, available));
}

std::string runner_variable_name(std::string_view triple) {
    std::string name = "TARGET_";
    for (char c : triple) {
        name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    name += "_RUNNER";
    return name;
}

ToolCommand command_for(std::filesystem::path tool_path, const std::optional<std::string>& wrapper) {
    ToolCommand command;
    if (!wrapper) {
        command.program = std::move(tool_path);
        return command;
    }
    // Every single space separates two words, so consecutive spaces give
    // empty words; those are passed on as empty arguments.
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = wrapper->find(' ', start);
        words.push_back(wrapper->substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    command.program = platform::to_native_path(words.front());
    command.arguments.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    command.arguments.push_back(platform::native_path_text(tool_path));
    return command;
}

platform::Result<ToolCommand> tool_command(std::string_view name) {
    std::filesystem::path path = locate_tool(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return platform::Error::custom(platform::ErrorKind::NotFound,
                                       "no executable for `" + std::string(name) + "` (not an existing file)",
                                       platform::native_path_text(path));
    }
    std::optional<std::string> wrapper = platform::get_env(runner_variable_name(platform::target_triple()));
    // An empty value names no program at all; it switches the wrapper off.
    if (wrapper && wrapper->empty()) wrapper.reset();
    return command_for(std::move(path), wrapper);
}

void add_argument(ToolCommand& command, std::string value) { command.arguments.push_back(std::move(value)); }

void add_arguments(ToolCommand& command, const std::vector<std::string>& values) {
    command.arguments.insert(command.arguments.end(), values.begin(), values.end());
}

void set_env(ToolCommand& command, std::string name, std::string value) {
    for (auto& [key, existing] : command.environment) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    command.environment.emplace_back(std::move(name), std::move(value));
}

void set_stdin(ToolCommand& command, std::string bytes) { command.stdin_bytes = std::move(bytes); }

platform::Result<ToolOutput> run_collect(const ToolCommand& command) {
    platform::LaunchOptions launch;
    // The OS path is what starts; its text only names it in errors.
    launch.native_program = command.program;
    launch.program = platform::native_path_text(command.program);
    launch.args = command.arguments;
    launch.env = command.environment;
    launch.stdin_mode = platform::StdioMode::Pipe;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;
    // The tool ends with the suite however the suite ends (a signal, being
    // killed), like the runner's isolated children: no run is left behind.
    // This thread waits for it, which the POSIX form of this needs.
    launch.end_with_parent = true;

    // Without bytes to feed, standard input is closed at once, so a child
    // that reads it sees its end.
    platform::Result<platform::Collected> ran = platform::run_collect(launch, command.stdin_bytes.value_or(""));
    if (!ran) return ran.error();
    platform::Collected& collected = ran.value();
    if (!collected.status) return collected.status.error();
    ToolOutput output;
    output.status = collected.status.value();
    output.stdout_bytes = std::move(collected.stdout_bytes);
    output.stderr_bytes = std::move(collected.stderr_bytes);
    return output;
}

}  // namespace intake
