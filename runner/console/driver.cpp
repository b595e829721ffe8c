#include "console/driver.hpp"

#include <cstdint>
#include <string_view>

#include "cli/number.hpp"
#include "platform/platform.hpp"

namespace runner {

namespace {

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
    std::optional<std::string> value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Creates `path` when missing and leaves an existing file as it is.
IoStatus touch(const std::string& path) {
    if (platform::is_regular_file(path)) return IoStatus::ok();
    return platform::write_file(path, "");
}

}  // namespace

std::variant<DriverSettings, Rejected> read_driver_settings(const EnvLookup& env) {
    DriverSettings settings;
    const std::optional<std::string> total = non_empty(env, "TEST_TOTAL_SHARDS");
    const std::optional<std::string> index = non_empty(env, "TEST_SHARD_INDEX");
    if (total || index) {
        if (!total || !index) {
            return Rejected{"TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is " +
                            (total ? "`" + *total + "`" : std::string("unset")) + ", TEST_SHARD_INDEX is " +
                            (index ? "`" + *index + "`" : std::string("unset")) + ")"};
        }
        const DecimalNumber total_number = parse_decimal(*total);
        if (!total_number.ok() || total_number.value == 0) {
            return Rejected{"TEST_TOTAL_SHARDS is `" + *total + "`, should be a positive integer."};
        }
        const DecimalNumber index_number = parse_decimal(*index);
        if (!index_number.ok()) {
            return Rejected{"TEST_SHARD_INDEX is `" + *index + "`, should be a non-negative integer."};
        }
        if (index_number.value >= total_number.value) {
            return Rejected{"TEST_SHARD_INDEX is `" + *index + "`, should be below TEST_TOTAL_SHARDS (`" + *total +
                            "`)."};
        }
        settings.shard = TestShard{index_number.value, total_number.value};
        settings.shard_status_file = non_empty(env, "TEST_SHARD_STATUS_FILE");
    }
    settings.xml_output_file = non_empty(env, "XML_OUTPUT_FILE");
    settings.premature_exit_file = non_empty(env, "TEST_PREMATURE_EXIT_FILE");
    settings.test_only = non_empty(env, "TESTBRIDGE_TEST_ONLY");
    return settings;
}

void apply_driver_settings(const DriverSettings& settings, RunOptions& options) {
    if (settings.test_only) options.filters.push_back(*settings.test_only);
    if (settings.shard) options.shard = settings.shard;
    if (settings.xml_output_file) options.junit_file = settings.xml_output_file;
}

IoStatus announce_run_start(const DriverSettings& settings) {
    if (settings.premature_exit_file) RUNNER_TRY(touch(*settings.premature_exit_file));
    if (settings.shard_status_file) RUNNER_TRY(touch(*settings.shard_status_file));
    return IoStatus::ok();
}

IoStatus announce_run_end(const DriverSettings& settings) {
    if (!settings.premature_exit_file) return IoStatus::ok();
    const IoStatus removed = platform::remove_tree(*settings.premature_exit_file);
    // Already gone is as good as removed.
    if (!removed.is_ok() && removed.error().kind == platform::ErrorKind::NotFound) return IoStatus::ok();
    return removed;
}

}  // namespace runner
