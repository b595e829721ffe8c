// `pelk`: gathers the command line, SPT_HOME, standard input and the clock
// from the platform layer and hands them to pelk::run (alarm.hpp).
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pelk/alarm.hpp"
#include "platform/platform.hpp"

namespace {

// Letters and digits that keep this run's temporary file apart from those of
// other runs scheduling the same id at the same moment.
std::string random_tag() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                              static_cast<std::uint64_t>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string tag;
    for (std::size_t i = 0; i < pelk::kTempTagLength; ++i) tag += kAlphabet[pick(generator)];
    return tag;
}

pelk::Outcome gather_and_run() {
    platform::Result<std::vector<std::string>> arguments = platform::process_arguments();
    if (!arguments) return pelk::unreadable_command_line(arguments.error());
    std::vector<std::string> args = std::move(arguments.value());
    if (!args.empty()) args.erase(args.begin());

    pelk::Inputs inputs;
    // A set value is the directory as the operating system holds it, valid
    // Unicode or not: its bytes unchanged on POSIX (Windows: text with
    // U+FFFD for an unpaired surrogate, which then names nothing that
    // exists and is reported as such).
    if (std::optional<std::filesystem::path> home = platform::get_env_native("SPT_HOME")) {
        inputs.spt_home = platform::native_path_text(*home);
    }
    inputs.read_stdin = [](std::size_t max_bytes) { return platform::read_stdin_up_to(max_bytes); };
    inputs.now_unix_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    inputs.temp_tag = random_tag();
    return pelk::run(args, inputs);
}

int run_tool() {
    const pelk::Outcome outcome = gather_and_run();
    // Nothing useful is left to do when the streams themselves fail.
    (void)platform::write_stdout(outcome.stdout_text);
    (void)platform::flush_stdout();
    (void)platform::write_stderr(outcome.stderr_text);
    (void)platform::flush_stderr();
    return outcome.exit_code;
}

}  // namespace

int main() {
    return pelk::run_guarded(run_tool, [](std::string_view line) {
        (void)platform::write_stderr(line);
        (void)platform::flush_stderr();
    });
}
