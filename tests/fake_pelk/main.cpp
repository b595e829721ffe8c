// fake_pelk: a scriptable stand-in for the tool under test, for the suite's
// own tests. Its behaviour comes from environment variables:
//
//   FAKE_PELK_RECORD      file to write the record of this run to (record.hpp):
//                         the arguments, the standard input read, HOME,
//                         USERPROFILE and SPT_HOME, the content of the file
//                         after --message-file and of HOME/.vantle/settings.json
//   FAKE_PELK_READ_STDIN  "1": read standard input to its end first
//                         (otherwise it is never read)
//   FAKE_PELK_STDOUT      bytes to write to standard output
//   FAKE_PELK_STDERR      bytes to write to standard error
//                         (both with the escapes \\, \n and \xHH, so that
//                         invalid UTF-8 can be asked for)
//   FAKE_PELK_FLOOD_MIB   then write this many MiB to both streams,
//                         alternating in 64 KiB pieces ('o' on standard
//                         output, 'e' on standard error)
//   FAKE_PELK_PID_FILE    file to write this process's id to (decimal)
//   FAKE_PELK_SLEEP_MS    then wait this many milliseconds before exiting
//   FAKE_PELK_EXIT        exit code (default 0)
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "tests/fake_pelk/record.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            bytes += '\n';
        } else if (next == 'x' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += next;
        }
    }
    return bytes;
}

long number_from_env(const char* name, long fallback) {
    std::optional<std::string> value = platform::get_env(name);
    if (!value || value->empty()) return fallback;
    return std::strtol(value->c_str(), nullptr, 10);
}

}  // namespace

int main() {
    std::optional<std::string> stdin_bytes;
    if (platform::get_env("FAKE_PELK_READ_STDIN") == std::optional<std::string>("1")) {
        platform::Result<std::string> read = platform::read_stdin_to_end();
        stdin_bytes = read ? read.value() : std::string("<read error>");
    }

    if (std::optional<std::string> record_path = platform::get_env("FAKE_PELK_RECORD")) {
        std::string record;
        platform::Result<std::vector<std::string>> args = platform::process_arguments();
        if (args) {
            for (std::size_t i = 1; i < args.value().size(); ++i) fake_pelk::append_field(record, "arg", args.value()[i]);
        }
        if (stdin_bytes) fake_pelk::append_field(record, "stdin", *stdin_bytes);
        for (const char* name : {"HOME", "USERPROFILE", "SPT_HOME"}) {
            if (std::optional<std::string> value = platform::get_env(name)) {
                fake_pelk::append_field(record, std::string("env:") + name, *value);
            }
        }
        for (std::size_t i = 0; args && i + 1 < args.value().size(); ++i) {
            if (args.value()[i] == "--message-file") {
                if (platform::Result<std::string> text = platform::read_file(args.value()[i + 1])) {
                    fake_pelk::append_field(record, "message-file", text.value());
                }
            }
        }
        if (std::optional<std::string> home = platform::get_env("HOME")) {
            const std::string settings = platform::join_path(platform::join_path(*home, ".vantle"), "settings.json");
            if (platform::Result<std::string> text = platform::read_file(settings)) {
                fake_pelk::append_field(record, "settings", text.value());
            }
        }
        if (!platform::write_file(*record_path, record)) return 99;
    }

    if (std::optional<std::string> text = platform::get_env("FAKE_PELK_STDOUT")) {
        (void)platform::write_stdout(unescape(*text));
        (void)platform::flush_stdout();
    }
    if (std::optional<std::string> text = platform::get_env("FAKE_PELK_STDERR")) {
        (void)platform::write_stderr(unescape(*text));
        (void)platform::flush_stderr();
    }

    const long flood = number_from_env("FAKE_PELK_FLOOD_MIB", 0);
    const std::string out_piece(64 * 1024, 'o');
    const std::string err_piece(64 * 1024, 'e');
    for (long i = 0; i < flood * 16; ++i) {
        (void)platform::write_stdout(out_piece);
        (void)platform::flush_stdout();
        (void)platform::write_stderr(err_piece);
        (void)platform::flush_stderr();
    }
    if (std::optional<std::string> pid_file = platform::get_env("FAKE_PELK_PID_FILE")) {
        if (!platform::write_file(*pid_file, std::to_string(platform::current_process_id()))) return 98;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(number_from_env("FAKE_PELK_SLEEP_MS", 0)));
    return static_cast<int>(number_from_env("FAKE_PELK_EXIT", 0));
}
