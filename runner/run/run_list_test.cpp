/*
 * Checks list_run against a fixed registration of three tests with a benchmark third. It covers
 * the events emitted, the numbers and run order, name alignment, the seeded shuffle, and how an
 * emit error stops the announcement. Helpers render events and the resulting list as strings so
 * each case compares plain vectors.
 */
#include "run/run_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/selection.hpp"

namespace runner {
namespace {

// The bench flag picks the function kind, which decides whether number_tests sets the case aside
// and which padding its name gets.
TestCase make_case(const char* name, bool bench) {
    TestCase test;
    test.descriptor.name = CaseName::static_name(name);
    if (bench) {
        test.function = OwnedBench{[](BenchContext&) { return TestResult::success(); }};
    } else {
        test.function = OwnedTest{[] { return TestResult::success(); }};
    }
    return test;
}

// Registered: three tests and a benchmark between them.
std::vector<TestCase> registered() {
    std::vector<TestCase> tests;
    tests.push_back(make_case("alpha", false));
    tests.push_back(make_case("beta", false));
    // The benchmark sits between tests, so the expected numbers show one counter shared by tests
    // and benchmarks.
    tests.push_back(make_case("speed", true));
    tests.push_back(make_case("gamma", false));
    return tests;
}

// Only the two announcement events are told apart; any other event shows as "other".
std::string describe(const RunEvent& event) {
    if (const auto* e = std::get_if<FilteredOut>(&event)) return "FilteredOut(" + std::to_string(e->count) + ")";
    if (const auto* e = std::get_if<RunStart>(&event)) {
        std::string text = "RunStart(" + std::to_string(e->test_count);
        if (e->shuffle_seed) text += ", seed " + std::to_string(*e->shuffle_seed);
        return text + ")";
    }
    return "other";
}

// Tests are listed in run order as "number name", followed by the benchmarks marked "bench".
std::vector<std::string> listed(const RunList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.tests.size(); ++i) {
        out.push_back(std::to_string(list.ids[i]) + " " + std::string(list.tests[i].descriptor.name.text()));
    }
    for (const auto& [id, bench] : list.benches) {
        out.push_back(std::to_string(id) + " bench " + std::string(bench.descriptor.name.text()));
    }
    return out;
}

TEST(RunList, SelectsNumbersAnnouncesAndOrdersTheTests) {
    struct Case {
        const char* what;
        std::vector<std::string> filters;
        bool bench;
        std::optional<std::uint64_t> seed;
        std::vector<std::string> events;
        std::vector<std::string> list;
    };
    // The filter case drops speed, so FilteredOut(1) and RunStart(3) are expected, and gamma is
    // numbered 2 because numbering counts only what was selected. The seed case gives no list
    // here, since its order is checked below.
    const std::vector<Case> cases = {
        {"everything, in registration order, the benchmark set aside with its number", {}, true, std::nullopt,
         {"FilteredOut(0)", "RunStart(4)"}, {"0 alpha", "1 beta", "3 gamma", "2 bench speed"}},
        {"outside benchmark mode the benchmark runs as a test, in its place", {}, false, std::nullopt,
         {"FilteredOut(0)", "RunStart(4)"}, {"0 alpha", "1 beta", "2 speed", "3 gamma"}},
        {"numbers count only the selected", {"a"}, true, std::nullopt,
         {"FilteredOut(1)", "RunStart(3)"}, {"0 alpha", "1 beta", "2 gamma"}},
        {"a seed shuffles the tests, keeping their numbers", {}, true, 1,
         {"FilteredOut(0)", "RunStart(4, seed 1)"}, {}},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filters = c.filters;
        options.bench = c.bench;
        options.shuffle_seed = c.seed;
        std::vector<std::string> events;
        RunList list;
        const IoStatus status = list_run(options, registered(), [&](const RunEvent& event) {
            events.push_back(describe(event));
            return IoStatus::ok();
        }, list);
        ASSERT_TRUE(status.is_ok()) << c.what;
        EXPECT_EQ(events, c.events) << c.what;
        ASSERT_EQ(list.tests.size(), list.ids.size()) << c.what;
        if (!c.list.empty()) {
            EXPECT_EQ(listed(list), c.list) << c.what;
        }
        // Every name is aligned for its kind (this is what the shuffle hashes).
        for (const TestCase& test : list.tests) {
            // Every test's name must be aligned with the padding of its own kind.
            EXPECT_EQ(test.descriptor.name.form(), CaseName::Form::Aligned) << c.what;
            EXPECT_EQ(test.descriptor.name.padding(), function_padding(test.function)) << c.what;
        }
        for (const auto& [id, bench] : list.benches) {
            EXPECT_EQ(bench.descriptor.name.padding(), NameAlign::PadRight) << c.what;
        }
        if (c.seed) {
            // The order shuffle_cases gives the numbered tests.
            std::vector<std::pair<TestNumber, TestCase>> expected;
            expected.emplace_back(0, make_case("alpha", false));
            expected.emplace_back(1, make_case("beta", false));
            expected.emplace_back(3, make_case("gamma", false));
            for (auto& entry : expected) {
                entry.second.descriptor.name = realign_name(entry.second.descriptor.name, NameAlign::None);
            }
            shuffle_cases(*c.seed, expected);
            std::vector<std::string> want;
            for (const auto& [id, test] : expected) {
                want.push_back(std::to_string(id) + " " + std::string(test.descriptor.name.text()));
            }
            // Benchmarks are not shuffled and stay after the tests.
            want.push_back("2 bench speed");
            EXPECT_EQ(listed(list), want) << c.what;
            // Guards against a seed that happens to keep registration order, which would let the
            // test pass without showing any shuffle.
            EXPECT_NE(want, (std::vector<std::string>{"0 alpha", "1 beta", "3 gamma", "2 bench speed"}))
                << "the seed leaves the order as it was: pick another";
        }
    }
}

TEST(RunList, AnEmitErrorStopsTheAnnouncement) {
    RunOptions options;
    options.shuffle_seed = 7;
    std::vector<std::string> events;
    RunList list;
    // The emit function fails on every call, so list_run must return that error after the first
    // event.
    const IoStatus status = list_run(options, registered(), [&](const RunEvent& event) -> IoStatus {
        events.push_back(describe(event));
        return platform::Error::custom(platform::ErrorKind::Other, "closed");
    }, list);
    EXPECT_FALSE(status.is_ok());
    // RunStart is never emitted once FilteredOut fails.
    EXPECT_EQ(events, std::vector<std::string>{"FilteredOut(0)"});
}

}  // namespace
}  // namespace runner
