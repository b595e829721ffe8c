// The environment a test driver sets for the process it starts (sharding,
// a JUnit file at a known path, a marker for premature exits, an extra
// filter). Nothing changes when none of the variables is set.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/options.hpp"
#include "model/io.hpp"

namespace runner {

// A variable's value: exactly as the operating system holds it (for paths),
// and as text when it is valid Unicode.
struct DriverValue {
    std::filesystem::path native;
    std::optional<std::string> text;
};
// The value of a driver variable, or nullopt when it is unset.
using DriverLookup = std::function<std::optional<DriverValue>(std::string_view)>;

// Looks the variables up in this process's environment.
DriverLookup process_driver_env();

struct DriverSettings {
    // TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, both or neither.
    std::optional<TestShard> shard;
    // The files, made absolute when they are read, so that a test that
    // changes the current directory does not move them.
    // TEST_SHARD_STATUS_FILE: touched when the shard is honoured.
    std::optional<std::filesystem::path> shard_status_file;
    // XML_OUTPUT_FILE: the JUnit document of the run.
    std::optional<std::filesystem::path> xml_output_file;
    // TEST_PREMATURE_EXIT_FILE: exists while the run is in progress.
    std::optional<std::filesystem::path> premature_exit_file;
    // TESTBRIDGE_TEST_ONLY: one more filter.
    std::optional<std::string> test_only;
    // TEST_TIMEOUT: the whole program's time limit in seconds (a whole or
    // decimal number above 0; any other value is not a limit and is
    // ignored). The run writes its reports shortly before it.
    std::optional<Duration> time_limit;
    // GITHUB_ACTIONS is exactly "true".
    bool github_actions = false;
    // GITHUB_STEP_SUMMARY (made absolute), read only under GitHub Actions.
    std::optional<std::filesystem::path> github_step_summary;
    // GITHUB_WORKSPACE, when it is valid Unicode.
    std::optional<std::string> github_workspace;
    // "{GITHUB_SERVER_URL}/{GITHUB_REPOSITORY}/blob/{GITHUB_SHA}" when all
    // three are set.
    std::optional<std::string> source_link_base;
};

// The settings, or the message of a malformed or inconsistent value: a shard
// pair with a non-number (text that is not valid Unicode included), a total
// of 0, an index not below the total or only one of the two set; a
// TESTBRIDGE_TEST_ONLY that is not valid Unicode (no test name could match
// it). Empty values count as unset. Paths are taken as the operating system
// holds them, valid Unicode or not.
std::variant<DriverSettings, Rejected> read_driver_settings(const DriverLookup& env);

// The seconds of a TEST_TIMEOUT value ("300", "2.5"), or none for anything
// else (empty, 0, signs, exponents, other characters).
std::optional<Duration> driver_seconds(std::string_view text);

// Puts the filter, the shard, the JUnit file, the time limit and the GitHub
// Actions settings into the run's options.
void apply_driver_settings(const DriverSettings& settings, RunOptions& options);

// Gets the files ready before anything runs: creates the folders of the
// JUnit file and checks that it can be written there, creates the
// premature-exit file and touches the shard status file. The marker files
// are only ever created as regular files: whatever else is at their path (a
// FIFO, a device) is left alone, and nothing waits on it. Returns the
// message of the first problem, naming the file and what it is for.
std::optional<std::string> announce_run_start(const DriverSettings& settings);
// Gets the report files of --report ready before anything runs: makes
// each path absolute (a test that changes the current directory does not
// move it), creates its folders and checks that it can be written there.
// Returns the message of the first problem, naming the file and what it
// is for.
std::optional<std::string> prepare_report_files(RunOptions& options);

// Removes the premature-exit file (when it is a regular file): the run
// ended in an orderly way. Returns the message of a failure.
std::optional<std::string> announce_run_end(const DriverSettings& settings);

// `value` for a message: valid UTF-8 unchanged, every byte of an invalid
// sequence as \xHH.
std::string shown_bytes(std::string_view value);

}  // namespace runner
