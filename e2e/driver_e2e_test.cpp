// A test driver's environment end to end: four shards of the fixture suite
// and of the intake suite run every selected test exactly once, each shard
// writes its JUnit document to XML_OUTPUT_FILE (the same document
// --format junit prints, times aside), and the premature-exit file is gone
// after an orderly end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/e2e_support.hpp"
#include "support/xml_check.hpp"

namespace {

class DriverProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::clear_runner_environment();
        platform::Result<platform::TempDir> made = platform::TempDir::create();
        ASSERT_TRUE(made.is_ok());
        dir_ = std::make_unique<platform::TempDir>(std::move(made).value());
    }
    std::string path(const std::string& name) const { return platform::join_path(dir_->path(), name); }

    std::unique_ptr<platform::TempDir> dir_;
};

std::string without_times(std::string xml) {
    xml = std::regex_replace(xml, std::regex(R"(time="[^"]*")"), "time=\"<T>\"");
    return std::regex_replace(xml, std::regex(R"(thread '([^']*)' \([0-9]+\) panicked)"), "thread '$1' (<ID>) panicked");
}

// "test NAME ... VERDICT" lines of a pretty report, as NAME -> VERDICT.
std::vector<std::pair<std::string, std::string>> results_of(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> results;
    std::istringstream in(out);
    const std::regex line(R"(^test (\S+)( - should panic)? \.\.\. (.*)$)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) results.emplace_back(m[1], m[3]);
    }
    return results;
}

struct ShardedRun {
    std::vector<std::pair<std::string, std::string>> results;  // every shard's, in shard order
    std::vector<int> statuses;
};

ShardedRun run_in_shards(const std::string& program, const std::vector<std::string>& args, int shards,
                         const std::function<std::string(int)>& xml_path, const std::string& premature) {
    ShardedRun run;
    for (int index = 0; index < shards; ++index) {
        e2e::Ran r = e2e::run(program, args,
                              {{"TEST_TOTAL_SHARDS", std::to_string(shards)},
                               {"TEST_SHARD_INDEX", std::to_string(index)},
                               {"XML_OUTPUT_FILE", xml_path(index)},
                               {"TEST_PREMATURE_EXIT_FILE", premature}});
        EXPECT_EQ(r.err, "") << "shard " << index;
        EXPECT_FALSE(platform::path_exists(premature)) << "shard " << index;
        for (auto& result : results_of(r.out)) run.results.push_back(std::move(result));
        run.statuses.push_back(r.status);
        // The shard's document is the one --format junit prints for it.
        e2e::Ran junit = e2e::run(program, [&] {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-Z", "unstable-options", "--format", "junit"});
            return a;
        }(),
                                  {{"TEST_TOTAL_SHARDS", std::to_string(shards)},
                                   {"TEST_SHARD_INDEX", std::to_string(index)},
                                   {"TEST_ALLOW_UNSTABLE", "1"}});
        platform::Result<std::string> file = platform::read_file(xml_path(index));
        EXPECT_TRUE(file.is_ok()) << "shard " << index;
        if (!file.is_ok()) continue;
        EXPECT_EQ(without_times(file.value()), without_times(junit.out)) << "shard " << index;
        const runner::testing::XmlParse doc = runner::testing::parse_xml(file.value());
        EXPECT_TRUE(doc.ok) << doc.error << " in " << file.value();
    }
    return run;
}

TEST_F(DriverProtocol, FixtureSuiteInFourShardsRunsEveryTestOnce) {
    const std::vector<std::string> args = {"--test-threads", "1"};
    e2e::Ran whole = e2e::run(E2E_FIXTURE_PATH, args);
    auto expected = results_of(whole.out);
    ASSERT_EQ(expected.size(), 10u) << whole.out;

    const ShardedRun sharded = run_in_shards(
        E2E_FIXTURE_PATH, args, 4, [&](int i) { return path("fixture-" + std::to_string(i) + ".xml"); },
        path("premature"));
    auto got = sharded.results;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Shard 0 holds alpha (position 0), which passes, and eta (4) and
    // lambda (8): eta fails, so the shard fails.
    EXPECT_EQ(sharded.results.front().first, "alpha_passes");
    EXPECT_EQ(sharded.statuses, (std::vector<int>{101, 101, 101, 0}));
}

TEST_F(DriverProtocol, IntakeSuiteInFourShards) {
    const ShardedRun sharded = run_in_shards(
        E2E_BREVOLL_PATH, {}, 4, [&](int i) { return path("brevoll-" + std::to_string(i) + ".xml"); },
        path("premature"));
    std::vector<std::pair<std::string, std::string>> expected = {{"message_file_body_accepted", "ok"},
                                                                 {"positional_mangled_body_rejected", "ok"},
                                                                 {"stdin_body_accepted", "ok"}};
    // In shard order: one test in each of the first three shards, none in
    // the fourth.
    EXPECT_EQ(sharded.results, expected);
    EXPECT_EQ(sharded.statuses, (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(DriverProtocol, BadShardVariablesEndTheRunWithAnError) {
    struct Case {
        std::string total, index, message;
    };
    const std::vector<Case> cases = {
        {"0", "0", "error: TEST_TOTAL_SHARDS is `0`, should be a positive integer.\n"},
        {"3", "-1", "error: TEST_SHARD_INDEX is `-1`, should be a non-negative integer.\n"},
        {"3", "5", "error: TEST_SHARD_INDEX is `5`, should be below TEST_TOTAL_SHARDS (`3`).\n"},
        {"x", "1", "error: TEST_TOTAL_SHARDS is `x`, should be a positive integer.\n"},
    };
    for (const Case& c : cases) {
        e2e::Ran r = e2e::run(E2E_BREVOLL_PATH, {}, {{"TEST_TOTAL_SHARDS", c.total}, {"TEST_SHARD_INDEX", c.index}});
        EXPECT_EQ(r.status, 101) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, c.message);
    }
}

TEST_F(DriverProtocol, UnwritableXmlFileEndsTheRunWithTheIoError) {
    e2e::Ran r = e2e::run(E2E_BREVOLL_PATH, {"stdin"}, {{"XML_OUTPUT_FILE", path("missing/out.xml")}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err.rfind("error: io error when listing tests: ", 0), 0u) << r.err;
    EXPECT_FALSE(platform::path_exists(path("missing")));
}

TEST_F(DriverProtocol, TestOnlyIsOneMoreFilter) {
    e2e::Ran r = e2e::run(E2E_BREVOLL_PATH, {"--test-threads", "1", "message"}, {{"TESTBRIDGE_TEST_ONLY", "stdin"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(results_of(r.out), (std::vector<std::pair<std::string, std::string>>{
                                     {"message_file_body_accepted", "ok"}, {"stdin_body_accepted", "ok"}}));
}

}  // namespace
