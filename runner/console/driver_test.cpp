#include "console/driver.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace runner {
namespace {

using Vars = std::map<std::string, std::string>;

EnvLookup lookup(Vars vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto found = vars.find(std::string(name));
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

TEST(DriverSettings, NothingSetChangesNothing) {
    const auto read = read_driver_settings(lookup({}));
    ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
    RunOptions options;
    options.filters = {"a"};
    apply_driver_settings(std::get<DriverSettings>(read), options);
    EXPECT_EQ(options.filters, std::vector<std::string>{"a"});
    EXPECT_FALSE(options.shard.has_value());
    EXPECT_FALSE(options.junit_file.has_value());
}

TEST(DriverSettings, EveryVariableReachesTheOptions) {
    const auto read = read_driver_settings(lookup({{"TEST_TOTAL_SHARDS", "+4"},
                                                   {"TEST_SHARD_INDEX", "3"},
                                                   {"TEST_SHARD_STATUS_FILE", "status"},
                                                   {"XML_OUTPUT_FILE", "out.xml"},
                                                   {"TEST_PREMATURE_EXIT_FILE", "premature"},
                                                   {"TESTBRIDGE_TEST_ONLY", "stdin"}}));
    ASSERT_TRUE(std::holds_alternative<DriverSettings>(read));
    const DriverSettings& settings = std::get<DriverSettings>(read);
    EXPECT_EQ(settings.shard_status_file, "status");
    EXPECT_EQ(settings.premature_exit_file, "premature");
    RunOptions options;
    options.filters = {"message"};
    apply_driver_settings(settings, options);
    ASSERT_TRUE(options.shard.has_value());
    EXPECT_EQ(options.shard->index, 3u);
    EXPECT_EQ(options.shard->total, 4u);
    EXPECT_EQ(options.junit_file, "out.xml");
    EXPECT_EQ(options.filters, (std::vector<std::string>{"message", "stdin"}));
}

TEST(DriverSettings, MalformedShardsAreRejected) {
    struct Case {
        Vars vars;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "three"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `three`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}},
         "TEST_SHARD_INDEX is `-1`, should be a non-negative integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", " 1"}},
         "TEST_SHARD_INDEX is ` 1`, should be a non-negative integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "5"}},
         "TEST_SHARD_INDEX is `5`, should be below TEST_TOTAL_SHARDS (`3`)."},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX is `3`, should be below TEST_TOTAL_SHARDS (`3`)."},
        {{{"TEST_TOTAL_SHARDS", "99999999999999999999"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `99999999999999999999`, should be a positive integer."},
        {{{"TEST_TOTAL_SHARDS", "3"}},
         "TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is `3`, "
         "TEST_SHARD_INDEX is unset)"},
        {{{"TEST_SHARD_INDEX", "1"}},
         "TEST_TOTAL_SHARDS and TEST_SHARD_INDEX must be set together (TEST_TOTAL_SHARDS is unset, "
         "TEST_SHARD_INDEX is `1`)"},
    };
    for (const Case& c : cases) {
        const auto read = read_driver_settings(lookup(c.vars));
        ASSERT_TRUE(std::holds_alternative<Rejected>(read)) << c.message;
        EXPECT_EQ(std::get<Rejected>(read).message, c.message);
    }
}

TEST(DriverSettings, PrematureExitFileLivesForTheRunAndStatusFileIsTouched) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    DriverSettings settings;
    settings.premature_exit_file = platform::join_path(dir.value().path(), "premature");
    settings.shard_status_file = platform::join_path(dir.value().path(), "status");
    ASSERT_TRUE(platform::write_file(*settings.shard_status_file, "kept").is_ok());

    ASSERT_TRUE(announce_run_start(settings).is_ok());
    EXPECT_TRUE(platform::is_regular_file(*settings.premature_exit_file));
    // Touching an existing file leaves its contents alone.
    EXPECT_EQ(platform::read_file(*settings.shard_status_file).value(), "kept");

    ASSERT_TRUE(announce_run_end(settings).is_ok());
    EXPECT_FALSE(platform::path_exists(*settings.premature_exit_file));
    // Removed already (by the driver, say): still an orderly end.
    EXPECT_TRUE(announce_run_end(settings).is_ok());
}

TEST(DriverSettings, UncreatableFilesAreErrors) {
    IoResult<platform::TempDir> dir = platform::TempDir::create();
    ASSERT_TRUE(dir.is_ok());
    DriverSettings settings;
    settings.premature_exit_file =
        platform::join_path(platform::join_path(dir.value().path(), "missing"), "premature");
    const IoStatus started = announce_run_start(settings);
    ASSERT_FALSE(started.is_ok());
    EXPECT_EQ(started.error().kind, platform::ErrorKind::NotFound);
}

}  // namespace
}  // namespace runner
