// A test driver's environment end to end: four shards of the fixture suite
// and of the intake suite run every selected test exactly once, each shard
// writes its JUnit document to XML_OUTPUT_FILE (the file flavour of
// --report junit: the same verdicts as its console), and the premature-exit file is gone
// after an orderly end. The report files on the driver fixture
// (driver_fixture.cpp): many processes writing one file, missing and
// unwritable folders, relative paths, values that are not Unicode, a
// file-size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/e2e_support.hpp"
#include "support/xml_check.hpp"
#include "build_paths.hpp"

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
    // The names in a folder under the test's directory, sorted.
    std::vector<std::string> names_in(const std::string& folder) const {
        std::vector<std::string> names;
        platform::Result<std::vector<platform::DirEntry>> entries =
            platform::list_directory(folder.empty() ? dir_->path() : path(folder));
        EXPECT_TRUE(entries.is_ok()) << folder;
        if (entries.is_ok()) {
            for (const platform::DirEntry& entry : entries.value()) names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<platform::TempDir> dir_;
};

const std::string kDriverFixture = DRIVER_FIXTURE_PATH;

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

// "classname::name" (the name alone for the top level) -> "FAILED" or "ok"
// for each test case of a JUnit file, sorted; every test case has a time.
std::vector<std::pair<std::string, std::string>> junit_verdicts(const runner::testing::XmlElement& root) {
    std::vector<std::pair<std::string, std::string>> verdicts;
    for (const runner::testing::XmlElement& suite : root.children) {
        for (const runner::testing::XmlElement& test_case : suite.children) {
            if (test_case.name != "testcase") continue;
            const std::string& cls = *test_case.attribute("classname");
            const std::string& name = *test_case.attribute("name");
            EXPECT_NE(test_case.attribute("time"), nullptr) << name;
            bool failed = false;
            for (const runner::testing::XmlElement& inner : test_case.children) failed |= inner.name == "failure";
            verdicts.emplace_back(cls == "main" || cls == "integration" ? name : cls + "::" + name,
                                  failed ? "FAILED" : "ok");
        }
    }
    std::sort(verdicts.begin(), verdicts.end());
    return verdicts;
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
        // The shard's document is the JUnit file flavour (--report junit):
        // one test case for each result the shard printed, with the same
        // verdict, and a measured time on each.
        platform::Result<std::string> file = platform::read_file(xml_path(index));
        EXPECT_TRUE(file.is_ok()) << "shard " << index;
        if (!file.is_ok()) continue;
        const runner::testing::XmlParse doc = runner::testing::parse_xml(file.value());
        EXPECT_TRUE(doc.ok) << doc.error << " in " << file.value();
        if (!doc.ok) continue;
        std::vector<std::pair<std::string, std::string>> printed = results_of(r.out);
        for (auto& [name, verdict] : printed) verdict = verdict.rfind("FAILED", 0) == 0 ? "FAILED" : "ok";
        std::sort(printed.begin(), printed.end());
        EXPECT_EQ(junit_verdicts(doc.root), printed) << "shard " << index << ": " << file.value();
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

TEST_F(DriverProtocol, MissingFoldersOfTheXmlFileAreCreated) {
    e2e::Ran r = e2e::run(kDriverFixture, {"--exact", "passes"}, {{"XML_OUTPUT_FILE", path("missing/deeper/out.xml")}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    platform::Result<std::string> file = platform::read_file(path("missing/deeper/out.xml"));
    ASSERT_TRUE(file.is_ok()) << file.error().diagnostic();
    EXPECT_TRUE(runner::testing::parse_xml(file.value()).ok) << file.value();
    EXPECT_EQ(names_in("missing/deeper"), std::vector<std::string>{"out.xml"});
}

TEST_F(DriverProtocol, AFileThatCannotBeWrittenStopsTheRunBeforeAnyTest) {
    ASSERT_TRUE(platform::write_file(path("plain"), "a file, not a folder").is_ok());
    ASSERT_TRUE(platform::create_dir_all(path("folder")).is_ok());
    struct Case {
        std::string variable, file, start;
    };
    const std::vector<Case> cases = {
        {"XML_OUTPUT_FILE", "plain/out.xml", "error: cannot write the JUnit report (XML_OUTPUT_FILE) `"},
        {"XML_OUTPUT_FILE", "folder", "error: cannot write the JUnit report (XML_OUTPUT_FILE) `"},
        {"TEST_PREMATURE_EXIT_FILE", "plain/premature",
         "error: cannot write the premature-exit marker (TEST_PREMATURE_EXIT_FILE) `"},
    };
    for (const Case& c : cases) {
        e2e::Ran r = e2e::run(kDriverFixture, {"--exact", "passes"}, {{c.variable, path(c.file)}});
        EXPECT_EQ(r.status, 101) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err.rfind(c.start + path(c.file) + "`: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(DriverProtocol, ProcessesWritingOneXmlFileAtOnceEachEndAsTheirTestsDecide) {
    // Eight processes of one suite, all with the same XML_OUTPUT_FILE, half
    // passing and half failing, started together round after round (the
    // common recipe of one XML_OUTPUT_FILE for a whole parallel ctest run).
    // A few rounds keep the test short (under wine every process start costs
    // a lot more); DRIVER_E2E_ROUNDS asks for more (50 by hand).
    int rounds = platform::path_separator() == '/' ? 10 : 3;
    if (const std::optional<std::string> asked = platform::get_env("DRIVER_E2E_ROUNDS")) rounds = std::stoi(*asked);
    const std::string shared = path("reports/shared.xml");
    int wrong = 0;
    for (int round = 0; round < rounds && wrong == 0; ++round) {
        std::vector<e2e::Ran> ran(8);
        std::vector<std::thread> processes;
        for (std::size_t i = 0; i < ran.size(); ++i) {
            processes.emplace_back([&, i] {
                ran[i] = e2e::run(kDriverFixture, {"--exact", i % 2 == 0 ? "passes" : "fails"},
                                  {{"XML_OUTPUT_FILE", shared}});
            });
        }
        for (std::thread& process : processes) process.join();
        for (std::size_t i = 0; i < ran.size(); ++i) {
            const int expected = i % 2 == 0 ? 0 : 101;
            if (ran[i].status != expected || ran[i].err != "") {
                ++wrong;
                ADD_FAILURE() << "round " << round << ", process " << i << ": status " << ran[i].status << "\n"
                              << ran[i].err;
            }
        }
        platform::Result<std::string> file = platform::read_file(shared);
        ASSERT_TRUE(file.is_ok()) << "round " << round;
        const runner::testing::XmlParse doc = runner::testing::parse_xml(file.value());
        ASSERT_TRUE(doc.ok) << "round " << round << ": " << doc.error << " in " << file.value();
        ASSERT_EQ(names_in("reports"), std::vector<std::string>{"shared.xml"}) << "round " << round;
    }
}

TEST_F(DriverProtocol, RelativeFilesAreFixedBeforeATestChangesDirectory) {
    ASSERT_TRUE(platform::create_dir_all(path("start")).is_ok());
    ASSERT_TRUE(platform::create_dir_all(path("elsewhere")).is_ok());
    // The suite starts in "start" (it inherits this process's current
    // directory), and its first test moves it to "elsewhere".
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(platform::to_native_path(path("start")));
    e2e::Ran r = e2e::run(kDriverFixture, {"--test-threads", "1", "--exact", "changes_directory", "passes"},
                          {{"XML_OUTPUT_FILE", "out.xml"},
                           {"TEST_PREMATURE_EXIT_FILE", "premature"},
                           {"DRIVER_FIXTURE_CD", path("elsewhere")}});
    std::filesystem::current_path(here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in("start"), std::vector<std::string>{"out.xml"});
    EXPECT_EQ(names_in("elsewhere"), std::vector<std::string>{});
}

TEST_F(DriverProtocol, MarkerFilesThatAreNotRegularFilesAreLeftAlone) {
    // A folder tree where the premature-exit marker should be.
    ASSERT_TRUE(platform::create_dir_all(path("marker/inner")).is_ok());
    ASSERT_TRUE(platform::write_file(path("marker/inner/keep.txt"), "keep").is_ok());
    e2e::Ran r = e2e::run(kDriverFixture, {"--exact", "passes"},
                          {{"TEST_PREMATURE_EXIT_FILE", path("marker")},
                           {"TEST_TOTAL_SHARDS", "1"},
                           {"TEST_SHARD_INDEX", "0"},
                           {"TEST_SHARD_STATUS_FILE", path("marker")}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(platform::read_file(path("marker/inner/keep.txt")).value(), "keep");
}

#if !defined(_WIN32)
// POSIX: the environment holds bytes, and a shell sets limits.

TEST_F(DriverProtocol, ValuesThatAreNotUnicodeAreNeverTakenAsUnset) {
    struct Case {
        e2e::Env env;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{{"TEST_TOTAL_SHARDS", "2\xff"}, {"TEST_SHARD_INDEX", "0\xff"}},
         "error: TEST_TOTAL_SHARDS is `2\\xFF`, should be a positive integer.\n"},
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0\xff"}},
         "error: TEST_SHARD_INDEX is `0\\xFF`, should be a non-negative integer.\n"},
        {{{"TESTBRIDGE_TEST_ONLY", "one\xff"}},
         "error: TESTBRIDGE_TEST_ONLY is `one\\xFF`, which is not valid Unicode: no test name can match it.\n"},
    };
    for (const Case& c : cases) {
        e2e::Ran r = e2e::run(kDriverFixture, {"--exact", "passes"}, c.env);
        EXPECT_EQ(r.status, 101) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    // A path is taken byte for byte.
    e2e::Ran r = e2e::run(kDriverFixture, {"--exact", "passes"}, {{"XML_OUTPUT_FILE", path("reports/r\xff.xml")}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in("reports"), std::vector<std::string>{"r\xff.xml"});
}

TEST_F(DriverProtocol, AFileSizeLimitIsAWriteErrorNotASilentDeath) {
    // 16 blocks of 512 bytes: far less than the document, which holds the
    // 64 KiB that prints_plenty prints before it fails. The run ends with
    // the failure status either way; the message says why.
    e2e::Ran r = e2e::run("/bin/sh", {"-c", "ulimit -f 16 && exec \"$0\" --exact prints_plenty", kDriverFixture},
                          {{"XML_OUTPUT_FILE", path("r.xml")}});
    EXPECT_EQ(r.status, 101) << r.err;
    EXPECT_EQ(r.err.rfind("error: io error when listing tests: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(os error 27, "), std::string::npos) << r.err;
    EXPECT_EQ(names_in(""), std::vector<std::string>{}) << "nothing is left behind";
}
#endif

TEST_F(DriverProtocol, TestOnlyIsOneMoreFilter) {
    e2e::Ran r = e2e::run(E2E_BREVOLL_PATH, {"--test-threads", "1", "message"}, {{"TESTBRIDGE_TEST_ONLY", "stdin"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(results_of(r.out), (std::vector<std::pair<std::string, std::string>>{
                                     {"message_file_body_accepted", "ok"}, {"stdin_body_accepted", "ok"}}));
}

}  // namespace
