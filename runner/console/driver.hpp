// The environment a test driver sets for the process it starts (sharding,
// a JUnit file at a known path, a marker for premature exits, an extra
// filter). Nothing changes when none of the variables is set.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/env.hpp"
#include "cli/options.hpp"
#include "model/io.hpp"

namespace runner {

struct DriverSettings {
    // TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, both or neither.
    std::optional<TestShard> shard;
    // TEST_SHARD_STATUS_FILE: touched when the shard is honoured.
    std::optional<std::string> shard_status_file;
    // XML_OUTPUT_FILE: the JUnit document of the run.
    std::optional<std::string> xml_output_file;
    // TEST_PREMATURE_EXIT_FILE: exists while the run is in progress.
    std::optional<std::string> premature_exit_file;
    // TESTBRIDGE_TEST_ONLY: one more filter.
    std::optional<std::string> test_only;
};

// The settings, or the message of a malformed or inconsistent shard pair
// (a non-number, a total of 0, an index not below the total, only one of the
// two set). Empty values count as unset.
std::variant<DriverSettings, Rejected> read_driver_settings(const EnvLookup& env);

// Puts the filter, the shard and the JUnit file into the run's options.
void apply_driver_settings(const DriverSettings& settings, RunOptions& options);

// Creates the premature-exit file and touches the shard status file.
IoStatus announce_run_start(const DriverSettings& settings);
// Removes the premature-exit file: the run ended in an orderly way.
IoStatus announce_run_end(const DriverSettings& settings);

}  // namespace runner
