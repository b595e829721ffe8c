// A tiny child program for the process tests. The first argument picks what
// it does; everything it reports is hex-encoded, one item per line, so the
// test can compare bytes exactly whatever the arguments contain.
//
//   args A...     "argc N" then "arg <hex>" for each argument after "args"
//   env NAME...   "env NAME=<hex>" or "unset NAME" for each name
//   exit CODE     ends with that exit code (decimal, 32-bit)
//   flood BYTES   writes BYTES bytes to stdout and to stderr, alternating in
//                 small chunks, so a parent that drains one stream before the
//                 other would block both processes
//   cat           copies standard input to standard output
//   handles       "handles N": how many descriptors/handles are open
//   abort         ends through the platform's fail-fast abort
//   relay CMD...  runs this program again with CMD... and every standard
//                 stream inherited, then exits with the grandchild's code
//   divert        diverts standard output to standard error and writes
//                 "report 1\n" through the diversion, "stray\n" to standard
//                 output, lets a copy of itself with inherited streams write
//                 "argc 0\n", writes "report 2\n" through the diversion, ends
//                 it and writes "after\n" to standard output
//   held [closed] writes "held " to standard output without flushing it,
//                 then diverts standard output (after closing standard
//                 error when "closed" is given), writes "report\n" through
//                 the diversion and "stray\n" to standard output
//   linger SECS   sleeps that many seconds, then exits with status 0
//   orphan        starts "linger 20" with end_with_parent and every stream
//                 inherited, writes "started\n" and ends at once through the
//                 fail-fast abort: the grandchild must not outlive it
//   background SECS  starts "linger SECS" with every stream inherited (so
//                 it holds them open), writes "started\n" to standard output
//                 and "also\n" to standard error and exits with status 0
//                 without waiting for it
//   tempdir       creates a temporary directory, writes its path and a line
//                 feed, then copies standard input to standard output until
//                 its end
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/stdout_diversion.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/system.hpp"
#include "platform/testing/platform_testing.hpp"

namespace {

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void out(const std::string& text) { (void)platform::write_stdout(text); }

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) return 2;
    const std::string& command = args[1];
    if (command == "args") {
        out("argc " + std::to_string(args.size() - 2) + "\n");
        for (std::size_t i = 2; i < args.size(); ++i) out("arg " + hex(args[i]) + "\n");
        return 0;
    }
    if (command == "env") {
        for (std::size_t i = 2; i < args.size(); ++i) {
            std::optional<std::string> value = platform::get_env(args[i]);
            out(value ? "env " + args[i] + "=" + hex(*value) + "\n" : "unset " + args[i] + "\n");
        }
        return 0;
    }
    if (command == "exit" && args.size() == 3) {
        return static_cast<int>(std::strtoul(args[2].c_str(), nullptr, 10));
    }
    if (command == "flood" && args.size() == 3) {
        const std::size_t total = std::strtoull(args[2].c_str(), nullptr, 10);
        constexpr std::size_t kChunk = 4096;
        for (std::size_t done = 0; done < total; done += kChunk) {
            std::string a;
            std::string b;
            for (std::size_t i = done; i < total && i < done + kChunk; ++i) {
                a += static_cast<char>('a' + i % 26);
                b += static_cast<char>('A' + i % 26);
            }
            if (!platform::write_stdout(a) || !platform::flush_stdout()) return 3;
            if (!platform::write_stderr(b) || !platform::flush_stderr()) return 3;
        }
        return 0;
    }
    if (command == "cat") {
        platform::Result<std::string> input = platform::read_stdin_to_end();
        if (!input) return 4;
        out(input.value());
        return 0;
    }
    if (command == "handles") {
        std::optional<std::size_t> count = platform::open_handle_count();
        out("handles " + (count ? std::to_string(*count) : std::string("unknown")) + "\n");
        return 0;
    }
    if (command == "relay") {
        platform::Result<std::string> self = platform::current_exe_path();
        if (!self) return 6;
        platform::LaunchOptions launch;
        launch.program = self.value();
        launch.args.assign(args.begin() + 2, args.end());
        platform::Result<platform::Child> child = platform::spawn(launch);
        if (!child) {
            (void)platform::write_stderr("relay: " + child.error().diagnostic() + "\n");
            return 6;
        }
        platform::Result<platform::ExitStatus> status = child.value().wait();
        return status ? static_cast<int>(status.value().code) : 6;
    }
    if (command == "linger" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::seconds(std::strtoul(args[2].c_str(), nullptr, 10)));
        return 0;
    }
    if (command == "orphan") {
        platform::Result<std::string> self = platform::current_exe_path();
        if (!self) return 9;
        platform::LaunchOptions launch;
        launch.program = self.value();
        launch.args = {"linger", "20"};
        launch.stdin_mode = platform::StdioMode::Null;
        launch.end_with_parent = true;
        platform::Result<platform::Child> child = platform::spawn(launch);
        if (!child) {
            (void)platform::write_stderr("orphan: " + child.error().diagnostic() + "\n");
            return 9;
        }
        out("started\n");
        (void)platform::flush_stdout();
        platform::fail_fast_abort();
    }
    if (command == "background" && args.size() == 3) {
        platform::Result<std::string> self = platform::current_exe_path();
        if (!self) return 9;
        platform::LaunchOptions launch;
        launch.program = self.value();
        launch.args = {"linger", args[2]};
        launch.stdin_mode = platform::StdioMode::Null;
        platform::Result<platform::Child> child = platform::spawn(launch);
        if (!child) return 9;
        out("started\n");
        (void)platform::flush_stdout();
        (void)platform::write_stderr("also\n");
        (void)platform::flush_stderr();
        return 0;
    }
    if (command == "tempdir") {
        platform::Result<platform::TempDir> dir = platform::TempDir::create();
        if (!dir) return 8;
        out(dir.value().path() + "\n");
        (void)platform::flush_stdout();
        platform::Result<std::string> input = platform::read_stdin_to_end();
        return input ? 0 : 8;
    }
    if (command == "divert") {
        platform::Result<std::unique_ptr<platform::StdoutDiversion>> diversion = platform::divert_stdout_to_stderr();
        if (!diversion) return 7;
        if (!diversion.value()->write_all("report 1\n")) return 7;
        out("stray\n");
        (void)platform::flush_stdout();
        platform::Result<std::string> self = platform::current_exe_path();
        if (!self) return 7;
        platform::LaunchOptions launch;
        launch.program = self.value();
        launch.args = {"args"};
        platform::Result<platform::Child> child = platform::spawn(launch);
        if (!child || !child.value().wait()) return 7;
        if (!diversion.value()->write_all("report 2\n")) return 7;
        diversion.value().reset();
        out("after\n");
        return 0;
    }
    if (command == "held") {
        if (args.size() > 2 && args[2] == "closed") platform::close_standard_error();
        // Piped, the C runtime's stdout holds these bytes until a flush.
        std::fputs("held ", stdout);
        platform::Result<std::unique_ptr<platform::StdoutDiversion>> diversion = platform::divert_stdout_to_stderr();
        if (!diversion) return 7;
        if (!diversion.value()->write_all("report\n")) return 7;
        out("stray\n");
        (void)platform::flush_stdout();
        return 0;
    }
    if (command == "abort") {
        (void)platform::flush_stdout();
        platform::fail_fast_abort();
    }
    return 2;
}

}  // namespace

int main() {
    platform::Result<std::vector<std::string>> args = platform::process_arguments();
    if (!args) {
        (void)platform::write_stderr("echo child: " + args.error().diagnostic() + "\n");
        platform::exit_process(5);
    }
    platform::exit_process(run(args.value()));
}
