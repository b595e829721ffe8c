#include "tests/tool.hpp"

#include <cctype>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "runner/failure.hpp"
#include "runner/thread.hpp"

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

std::string locate_tool(std::string_view name) {
    const std::string variable = std::string(kToolVariablePrefix) + std::string(name);
    if (std::optional<std::string> set = platform::get_env(variable)) return *set;

    if (platform::Result<std::string> exe = platform::current_exe_path()) {
        std::string beside = fallback_tool_path(exe.value(), name);
        if (platform::path_exists(beside)) return beside;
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

ToolCommand command_for(std::string tool_path, const std::optional<std::string>& wrapper) {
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
    command.program = std::move(words.front());
    command.arguments.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    command.arguments.push_back(std::move(tool_path));
    return command;
}

platform::Result<ToolCommand> tool_command(std::string_view name) {
    std::string path = locate_tool(name);
    if (!platform::is_regular_file(path)) {
        return platform::Error::custom(platform::ErrorKind::NotFound,
                                       "no executable for `" + std::string(name) + "` (not an existing file)",
                                       std::move(path));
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

namespace {

// The stream threads of one run, joined on every path out of run_collect.
class StreamThreads {
public:
    StreamThreads() = default;
    StreamThreads(const StreamThreads&) = delete;
    StreamThreads& operator=(const StreamThreads&) = delete;
    ~StreamThreads() {
        join_writer();
        join_readers();
    }

    runner::Thread writer;
    std::vector<runner::Thread> readers;

    void join_writer() {
        if (writer.joinable()) writer.join();
    }
    void join_readers() {
        for (runner::Thread& t : readers) {
            if (t.joinable()) t.join();
        }
    }
};

// Reads a pipe to its end into `buffer`; a read error leaves it empty.
std::function<void()> reader(std::shared_ptr<platform::Pipe> pipe, std::shared_ptr<std::string> buffer) {
    return [pipe = std::move(pipe), buffer = std::move(buffer)] {
        platform::Result<std::string> all = pipe->read_to_end();
        if (all) *buffer = std::move(all.value());
        pipe->close();
    };
}

}  // namespace

platform::Result<ToolOutput> run_collect(const ToolCommand& command) {
    platform::LaunchOptions launch;
    launch.program = command.program;
    launch.args = command.arguments;
    launch.env = command.environment;
    launch.stdin_mode = platform::StdioMode::Pipe;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;

    platform::Result<platform::Child> spawned = platform::spawn(launch);
    if (!spawned) return spawned.error();
    platform::Child& child = spawned.value();

    // Each thread owns its pipe end (shared, because the thread helper takes a
    // copyable function). Once we drop our references below, an end is
    // closed as soon as its thread is done with it, or at once when its
    // thread could not be created, so the child is never left waiting on us.
    auto input = std::make_shared<platform::Pipe>(std::move(child.stdin_pipe()));
    auto out_pipe = std::make_shared<platform::Pipe>(std::move(child.stdout_pipe()));
    auto err_pipe = std::make_shared<platform::Pipe>(std::move(child.stderr_pipe()));
    auto out_bytes = std::make_shared<std::string>();
    auto err_bytes = std::make_shared<std::string>();

    std::optional<platform::Error> start_error;
    StreamThreads threads;
    try {
        // Unnamed threads: while the runner captures output they share the
        // starting case's capture buffer.
        if (command.stdin_bytes) {
            threads.writer = runner::start_thread("", [input, bytes = *command.stdin_bytes] {
                // A child that exits without reading makes this fail; that is
                // the child's business, not an error of the run.
                (void)input->write_all(bytes);
                input->close();
            });
        }
        threads.readers.push_back(runner::start_thread("", reader(out_pipe, out_bytes)));
        threads.readers.push_back(runner::start_thread("", reader(err_pipe, err_bytes)));
    } catch (const std::system_error& e) {
        start_error = platform::Error::custom(platform::ErrorKind::Other,
                                              std::string("cannot start a stream thread: ") + e.what());
    }
    // Without bytes to feed (or without a writer) this closes standard input
    // here, so a child that reads it sees its end at once.
    input.reset();
    out_pipe.reset();
    err_pipe.reset();

    threads.join_writer();
    platform::Result<platform::ExitStatus> status = child.wait();
    threads.join_readers();

    if (start_error) return *start_error;
    if (!status) return status.error();
    ToolOutput output;
    output.status = status.value();
    output.stdout_bytes = std::move(*out_bytes);
    output.stderr_bytes = std::move(*err_bytes);
    return output;
}

}  // namespace intake
