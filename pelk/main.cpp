// `pelk`: gathers the command line, SPT_HOME, standard input and the clock
// from the platform layer and hands them to pelk::run (alarm.hpp).
#include <chrono>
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
    for (int i = 0; i < 12; ++i) tag += kAlphabet[pick(generator)];
    return tag;
}

}  // namespace

int main() {
    pelk::Outcome outcome;
    platform::Result<std::vector<std::string>> arguments = platform::process_arguments();
    if (!arguments) {
        outcome.exit_code = pelk::kExitInvalid;
        outcome.stderr_text =
            "NEW-ALARM-INVALID: the command line is not valid Unicode: " + arguments.error().diagnostic() + "\n";
    } else {
        std::vector<std::string> args = std::move(arguments.value());
        if (!args.empty()) args.erase(args.begin());

        pelk::Inputs inputs;
        inputs.spt_home = platform::get_env("SPT_HOME");
        inputs.read_stdin = [] { return platform::read_stdin_to_end(); };
        inputs.now_unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
        inputs.temp_tag = random_tag();
        outcome = pelk::run(args, inputs);
    }
    // Nothing useful is left to do when the streams themselves fail.
    (void)platform::write_stdout(outcome.stdout_text);
    (void)platform::flush_stdout();
    (void)platform::write_stderr(outcome.stderr_text);
    (void)platform::flush_stderr();
    return outcome.exit_code;
}
