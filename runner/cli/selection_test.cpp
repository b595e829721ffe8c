/*
 * Exercises test selection and ordering: select_tests with substring, wildcard and exact filters,
 * skips, ignored modes, expected-failure exclusion and sharding; shuffle_seed_for picking an
 * explicit seed or a clock reading; shuffle_cases reordering registered entries from a seed; and
 * filter_matches and unmatched_filters. Every case comes from make_case around one passing
 * function, so only descriptor fields differ between fixtures. Failures are observed by sending
 * the report into a fresh capture buffer, catching the payload, then restoring the previous
 * capture.
 */
#include "cli/selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {
namespace {

using Names = std::vector<std::string>;

// The single body every fixture points at; one test compares function pointers against it to show
// the callable survives selection.
TestResult pass() { return TestResult::success(); }

// Builds an Integration-kind case with a static name, not ignored and with a default
// PanicExpectation unless told otherwise, so each test passes only the fields it cares about.
TestCase make_case(const char* name, bool ignore = false, PanicExpectation panic = {}) {
    TestCase c{{}, PlainTest{&pass}};
    c.descriptor.name = CaseName::static_name(name);
    c.descriptor.ignore = ignore;
    c.descriptor.panic_expectation = panic;
    c.descriptor.kind = TestKind::Integration;
    return c;
}

// The suite's three cases, in table order.
std::vector<TestCase> suite() {
    // The names are chosen so "body" matches all three, "accepted" two, and "stdin", "message" and
    // "rejected" one each, which the filter table below depends on.
    return {make_case("message_file_body_accepted"), make_case("positional_mangled_body_rejected"),
            make_case("stdin_body_accepted")};
}

// Keeps selection order, so each expectation checks order as well as membership.
Names names_of(const std::vector<TestCase>& cases) {
    Names out;
    for (const TestCase& c : cases) out.emplace_back(c.descriptor.name.text());
    return out;
}

// Sets only filters, skip and exact; every other option keeps its RunOptions default.
RunOptions with_filters(Names filters, Names skip = {}, bool exact = false) {
    RunOptions o;
    o.filters = std::move(filters);
    o.skip = std::move(skip);
    o.exact = exact;
    return o;
}

TEST(SelectTests, FiltersSkipAndExact) {
    struct Case {
        RunOptions options;
        Names expected;
    };
    // Each row runs on a fresh suite(). Two filters matching the same case ("stdin" and
    // "stdin_body") still yield it once; an empty skip string in substring mode matches every
    // name, so it removes all three; an exact skip of "stdin" equals no whole name and removes
    // nothing.
    const std::vector<Case> cases = {
        {with_filters({}), {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}},
        {with_filters({"body"}),
         {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}},
        // Two filters select the union, in table order.
        {with_filters({"stdin", "message"}), {"message_file_body_accepted", "stdin_body_accepted"}},
        {with_filters({"stdin", "stdin_body"}), {"stdin_body_accepted"}},
        // Skip wins over a matching filter.
        {with_filters({"accepted"}, {"stdin"}), {"message_file_body_accepted"}},
        {with_filters({}, {"rejected", "message"}), {"stdin_body_accepted"}},
        // Exact matching, for filters and skip strings alike.
        {with_filters({"stdin"}, {}, true), {}},
        {with_filters({"stdin_body_accepted"}, {}, true), {"stdin_body_accepted"}},
        {with_filters({}, {"stdin"}, true),
         {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}},
        {with_filters({}, {"stdin_body_accepted"}, true),
         {"message_file_body_accepted", "positional_mangled_body_rejected"}},
        // The empty filter matches everything, except with exact.
        {with_filters({""}), {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}},
        {with_filters({""}, {}, true), {}},
        {with_filters({}, {""}), {}},
        // Case matters.
        {with_filters({"STDIN"}), {}},
    };
    // The row index goes into the failure message so a mismatch points at its row.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(names_of(select_tests(cases[i].options, suite())), cases[i].expected) << "case " << i;
    }
}

TEST(SelectTests, ExactEmptyFilterSelectsOnlyTheEmptyName) {
    std::vector<TestCase> cases = suite();
    // With a case whose name is empty, an exact empty filter compares whole names and selects just
    // that one case.
    cases.push_back(make_case(""));
    EXPECT_EQ(names_of(select_tests(with_filters({""}, {}, true), cases)), Names{""});
}

TEST(SelectTests, ExcludeExpectedFailures) {
    // Both expectation forms, with and without text, count as expected failures, and the ignored
    // case carrying one is dropped as well.
    const std::vector<TestCase> cases = {
        make_case("plain"),
        make_case("expected", false, PanicExpectation::expected()),
        make_case("with_text", false, PanicExpectation::expected_with_text("boom")),
        make_case("ignored_expected", true, PanicExpectation::expected()),
    };
    RunOptions o;
    // With default options nothing is removed, the ignored case included, so the drop below comes
    // from the flag alone.
    EXPECT_EQ(select_tests(o, cases).size(), 4u);
    o.exclude_expected_failures = true;
    EXPECT_EQ(names_of(select_tests(o, cases)), Names{"plain"});
}

TEST(SelectTests, IgnoredModes) {
    const std::vector<TestCase> cases = {make_case("a"), make_case("b", true), make_case("c")};
    RunOptions o;

    // NotIgnored keeps every case and leaves b's ignore flag set as registered.
    o.ignored_mode = IgnoredMode::NotIgnored;
    std::vector<TestCase> selected = select_tests(o, cases);
    ASSERT_EQ(names_of(selected), (Names{"a", "b", "c"}));
    EXPECT_TRUE(selected[1].descriptor.ignore);

    // IncludeIgnored keeps all three and clears every ignore flag, so b will run.
    o.ignored_mode = IgnoredMode::IncludeIgnored;
    selected = select_tests(o, cases);
    ASSERT_EQ(names_of(selected), (Names{"a", "b", "c"}));
    for (const TestCase& c : selected) EXPECT_FALSE(c.descriptor.ignore);

    // OnlyIgnored keeps just b and clears its flag too, so it actually runs.
    o.ignored_mode = IgnoredMode::OnlyIgnored;
    selected = select_tests(o, cases);
    ASSERT_EQ(names_of(selected), Names{"b"});
    EXPECT_FALSE(selected[0].descriptor.ignore);

    // No ignored test at all: nothing is selected.
    EXPECT_TRUE(select_tests(o, suite()).empty());
}

TEST(SelectTests, KeepsEverythingElseOfAKeptCase) {
    // A case with non-default ignore, panic text, path and line shows that selection changes only
    // the ignore flag.
    std::vector<TestCase> cases = {make_case("x", true, PanicExpectation::expected_with_text("t"))};
    cases[0].descriptor.source_path = "tests/x.cpp";
    cases[0].descriptor.start_line = 7;
    RunOptions o;
    o.ignored_mode = IgnoredMode::IncludeIgnored;
    const std::vector<TestCase> selected = select_tests(o, cases);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].descriptor.source_path, "tests/x.cpp");
    EXPECT_EQ(selected[0].descriptor.start_line, 7u);
    EXPECT_EQ(selected[0].descriptor.panic_expectation.text, "t");
    // Equal data() pointers show the name still refers to the same text storage, not to an equal
    // copy.
    EXPECT_EQ(selected[0].descriptor.name.text().data(), cases[0].descriptor.name.text().data());
    EXPECT_EQ(std::get<PlainTest>(selected[0].function).fn, &pass);
}

// ---------------------------------------------------------------------------
// Seeds
// ---------------------------------------------------------------------------

std::chrono::system_clock::time_point at(std::chrono::nanoseconds since_epoch) {
    // duration_cast truncates toward zero when the clock's tick is coarser than a nanosecond.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Swaps in a fresh capture so the report stays out of the console and restores the previous one
// afterwards; when nothing fails it returns an empty message, which the starts-with checks below
// reject.
std::string failure_message(const std::function<void()>& body) {
    const SharedCapture previous = set_capture(std::make_shared<CaptureBuffer>());
    std::optional<FailurePayload> payload = catch_failure(body);
    set_capture(previous);
    if (!payload) return "";
    return std::string(payload_text(*payload).value_or("<non-text payload>"));
}

TEST(ShuffleSeedFor, ExplicitSeedThenClockThenNone) {
    int clock_reads = 0;
    // Counting reads lets the test show that an explicit seed never consults the clock.
    const SystemClockFn clock = [&clock_reads] {
        ++clock_reads;
        return at(std::chrono::seconds(1'700'000'000) + std::chrono::microseconds(123'456));
    };
    RunOptions o;
    // Neither shuffle nor a seed is set, so there is no seed and no shuffle.
    EXPECT_FALSE(shuffle_seed_for(o, clock).has_value());
    o.shuffle_seed = 5;
    EXPECT_EQ(shuffle_seed_for(o, clock), 5u);  // a seed alone shuffles
    o.shuffle = true;
    EXPECT_EQ(shuffle_seed_for(o, clock), 5u);
    EXPECT_EQ(clock_reads, 0);
    o.shuffle_seed.reset();
    // The clock reading becomes nanoseconds since the epoch: 1,700,000,000 s × 10^9 plus 123,456
    // µs = 123,456,000 ns gives 1,700,000,000,123,456,000.
    EXPECT_EQ(shuffle_seed_for(o, clock), 1'700'000'000'123'456'000ULL);
    EXPECT_EQ(clock_reads, 1);
}

TEST(ShuffleSeedFor, ClockSeedAtTheEpochAndBeforeIt) {
    RunOptions o;
    o.shuffle = true;
    // Exactly the epoch is valid and yields seed 0; readings before it fail, as the next checks
    // show.
    EXPECT_EQ(shuffle_seed_for(o, [] { return at(std::chrono::nanoseconds(0)); }), 0u);

    const std::string message =
        failure_message([&] { (void)shuffle_seed_for(o, [] { return at(-std::chrono::seconds(1)); }); });
    // rfind at position 0 can only match at index 0, making this a starts-with test.
    EXPECT_EQ(message.rfind("Failed to get system time", 0), 0u) << message;
    const std::string tick_before = failure_message(
        [&] { (void)shuffle_seed_for(o, [] { return std::chrono::system_clock::time_point(
                                                     -std::chrono::system_clock::duration(1)); }); });
    EXPECT_EQ(tick_before.rfind("Failed to get system time", 0), 0u) << tick_before;
}

TEST(ShuffleSeedFor, LatestRepresentableClockDoesNotOverflow) {
    using namespace std::chrono;
    RunOptions o;
    o.shuffle = true;
    // The expected seed is whole seconds × 10^9 plus the remaining nanoseconds in unsigned 64-bit
    // arithmetic, which wraps modulo 2^64; converting max() straight to signed nanoseconds could
    // overflow when the clock ticks coarser than nanoseconds.
    const auto latest = system_clock::time_point::max();
    const auto secs = duration_cast<seconds>(latest.time_since_epoch());
    const auto rest = duration_cast<nanoseconds>(latest.time_since_epoch() - secs);
    const std::uint64_t expected =
        static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(rest.count());
    EXPECT_EQ(shuffle_seed_for(o, [&] { return latest; }), expected);
}

// ---------------------------------------------------------------------------
// Shuffle
// ---------------------------------------------------------------------------

std::vector<std::pair<TestNumber, TestCase>> registered(std::vector<TestCase> cases) {
    // Numbers each case by its position and realigns its name with its function's padding, so
    // names carry the form and padding that name_list_hash folds into its bytes.
    std::vector<std::pair<TestNumber, TestCase>> entries;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestCase c = std::move(cases[i]);
        c.descriptor.name = realign_name(c.descriptor.name, function_padding(c.function));
        entries.emplace_back(i, std::move(c));
    }
    return entries;
}

Names order_of(const std::vector<std::pair<TestNumber, TestCase>>& entries) {
    Names out;
    for (const auto& e : entries) out.emplace_back(e.second.descriptor.name.text());
    return out;
}

TEST(ShuffleCases, TheSuitesStartOrders) {
    // Fixed seeds pin the exact shuffled order of the suite, so any change to the hash, the name
    // encoding or the shuffle steps shows up here.
    const std::vector<std::pair<std::uint64_t, Names>> cases = {
        {0, {"message_file_body_accepted", "stdin_body_accepted", "positional_mangled_body_rejected"}},
        {1, {"stdin_body_accepted", "message_file_body_accepted", "positional_mangled_body_rejected"}},
        {42, {"stdin_body_accepted", "positional_mangled_body_rejected", "message_file_body_accepted"}},
    };
    for (const auto& [seed, expected] : cases) {
        auto entries = registered(suite());
        shuffle_cases(seed, entries);
        EXPECT_EQ(order_of(entries), expected) << "seed " << seed;
    }
}

TEST(ShuffleCases, NumbersTravelWithTheirTests) {
    auto entries = registered(suite());
    shuffle_cases(42, entries);
    for (const auto& [number, test] : entries) {
        // Each entry's number still indexes its own name in the unshuffled suite, so numbers moved
        // with their cases.
        EXPECT_EQ(std::string(test.descriptor.name.text()), names_of(suite())[number]);
    }
}

TEST(ShuffleCases, EmptyAndSingleLists) {
    std::vector<std::pair<TestNumber, TestCase>> none;
    shuffle_cases(7, none);
    EXPECT_TRUE(none.empty());
    // Seeds include ~0, the largest value; a single entry stays put with number 0 whatever the
    // seed.
    for (std::uint64_t seed : {0ULL, 1ULL, 42ULL, ~0ULL}) {
        auto one = registered({make_case("only")});
        shuffle_cases(seed, one);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].first, 0u);
    }
}

TEST(ShuffleCases, IsAPermutationAndDependsOnlyOnSeedAndNames) {
    std::vector<TestCase> many;
    // Forty distinct names, built once for the whole test.
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 40; ++i) n.push_back("case_" + std::to_string(i));
        return n;
    }();
    for (const std::string& n : kNames) many.push_back(make_case(n.c_str()));

    auto first = registered(many);
    auto second = registered(many);
    shuffle_cases(123456789, first);
    shuffle_cases(123456789, second);
    // Two independent shuffles with the same seed and names give the same order.
    EXPECT_EQ(order_of(first), order_of(second));

    Names sorted = order_of(first);
    std::sort(sorted.begin(), sorted.end());
    Names original = names_of(many);
    std::sort(original.begin(), original.end());
    // Sorting both sides shows the result is a permutation: nothing lost, nothing duplicated.
    EXPECT_EQ(sorted, original);
    EXPECT_NE(order_of(first), names_of(many));  // 40 entries: staying in order is (practically) impossible

    auto other_seed = registered(many);
    shuffle_cases(123456790, other_seed);
    // A seed one higher already changes the order.
    EXPECT_NE(order_of(other_seed), order_of(first));
}

// For every suite size and shard count: the shards are disjoint, together
// they are the whole selection, and each keeps the selection's order.
TEST(SelectTests, ShardsPartitionTheSelectionInOrder) {
    // Sizes include 0 and 1, and 11 shards exceed every size, so some shards must come out empty.
    for (std::size_t n : {0, 1, 2, 3, 7, 10}) {
        std::vector<std::string> names;
        std::vector<TestCase> cases;
        // Names t10 to t19 share one width, so lexicographic order equals table order and
        // is_sorted checks that order was kept.
        for (std::size_t i = 0; i < n; ++i) names.push_back("t" + std::to_string(10 + i));
        for (const std::string& name : names) cases.push_back(make_case(name.c_str()));
        for (std::uint64_t total : {1, 2, 3, 4, 11}) {
            Names all;
            for (std::uint64_t index = 0; index < total; ++index) {
                RunOptions o;
                o.shard = TestShard{index, total};
                const Names shard = names_of(select_tests(o, cases));
                EXPECT_TRUE(std::is_sorted(shard.begin(), shard.end())) << n << " " << index << "/" << total;
                for (const std::string& name : shard) {
                    const auto at = std::find(names.begin(), names.end(), name);
                    ASSERT_NE(at, names.end());
                    // The case at filtered position p belongs to shard p mod total; with 7 cases
                    // and 3 shards, shard 1 holds positions 1 and 4.
                    EXPECT_EQ(static_cast<std::uint64_t>(at - names.begin()) % total, index) << name;
                }
                all.insert(all.end(), shard.begin(), shard.end());
            }
            std::sort(all.begin(), all.end());
            // The sorted union equals the full list only if shards neither overlap nor miss a
            // case.
            EXPECT_EQ(all, names) << n << " tests in " << total << " shards";
        }
    }
}

// Positions are counted after filtering: the shard splits what the filters
// left, not the whole table.
TEST(SelectTests, ShardingComesAfterTheFilters) {
    // The filter leaves message_file at position 0 and stdin at 1; in the whole table stdin sits
    // at 2, which would put it in shard 0, so shard 1 receiving it shows positions are counted
    // after filtering.
    RunOptions o = with_filters({"body_accepted"});
    o.shard = TestShard{1, 2};
    EXPECT_EQ(names_of(select_tests(o, suite())), Names{"stdin_body_accepted"});
    o.shard = TestShard{0, 2};
    EXPECT_EQ(names_of(select_tests(o, suite())), Names{"message_file_body_accepted"});
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

TEST(FilterMatches, SubstringGlobAndExact) {
    struct Case {
        const char* name;
        const char* pattern;
        bool exact;
        bool matches;
    };
    // A pattern containing * or ? must cover the whole name, so "lru::*" fails on
    // "cache::lru::get" even though it occurs inside it. In "abcabd" with "*ab?", matching ab at
    // index 0 leaves "c" for ? and trailing "abd" unmatched, so * must retry from a later start.
    const Case cases[] = {
        // No wildcard: the substring rule, as before.
        {"lru::get", "ru::g", false, true},
        {"lru::get", "lfu", false, false},
        // A wildcard pattern matches the whole name.
        {"lru::get", "lru::*", false, true},
        {"cache::lru::get", "lru::*", false, false},
        {"cache::lru::get", "*lru::*", false, true},
        {"lru::get", "*", false, true},
        {"", "*", false, true},
        {"lru::get", "lru::ge?", false, true},
        {"lru::ge", "lru::ge?", false, false},
        {"lru::gets", "lru::ge?", false, false},
        {"a::b::c", "a*c", false, true},
        {"a::b::cd", "a*c", false, false},
        {"abcabd", "*ab?", false, true},  // needs the backtrack to the later "ab"
        {"aaaaaaaaab", "*a*a*a*b", false, true},
        {"aaaaaaaaa", "*a*a*a*b", false, false},
        // '?' is one character, whatever its UTF-8 length.
        {"size::\xc3\xa9t\xc3\xa9", "size::?t?", false, true},
        {"size::\xe2\x82\xac", "size::?", false, true},
        // --exact: the whole name, wildcards are plain characters.
        {"lru::get", "lru::get", true, true},
        {"lru::get", "lru::*", true, false},
        {"lru::*", "lru::*", true, true},
        {"lru::get", "get", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter_matches(c.name, c.pattern, c.exact), c.matches)
            << "name " << c.name << " pattern " << c.pattern << " exact " << c.exact;
    }
}

TEST(SelectTests, WildcardFiltersAndSkips) {
    const std::vector<TestCase> all = {make_case("lru::evicts"), make_case("lru::get"), make_case("lfu::get"),
                                       make_case("cache::lru::get")};
    // "lru::*" takes names starting with lru:: only; "l?u::get" matches lru::get and lfu::get but
    // not the longer cache name.
    EXPECT_EQ(names_of(select_tests(with_filters({"lru::*"}), all)), (Names{"lru::evicts", "lru::get"}));
    EXPECT_EQ(names_of(select_tests(with_filters({"l?u::get"}), all)), (Names{"lru::get", "lfu::get"}));
    // "*::get" skips all three names ending in ::get.
    EXPECT_EQ(names_of(select_tests(with_filters({}, {"*::get"}), all)), (Names{"lru::evicts"}));
    // A wildcard skip next to a substring filter.
    EXPECT_EQ(names_of(select_tests(with_filters({"get"}, {"l*"}), all)), (Names{"cache::lru::get"}));
}

TEST(UnmatchedFilters, EachFilterThatNamesNoTestOnce) {
    const std::vector<TestCase> all = {make_case("lru::evicts"), make_case("lfu::get")};
    // Unmatched filters come back once each in order of first appearance: the repeated arc::* is
    // reported once, and lru::* and the substring lfu each match a case.
    EXPECT_EQ(unmatched_filters(with_filters({"lru::*", "arc::*", "lfu", "nothing", "arc::*"}), all),
              (Names{"arc::*", "nothing"}));
    // --exact: only whole names match.
    EXPECT_EQ(unmatched_filters(with_filters({"lfu", "lfu::get"}, {}, true), all), (Names{"lfu"}));
    // Skips are not filters: a skip that skips nothing is no news.
    EXPECT_EQ(unmatched_filters(with_filters({}, {"nothing"}), all), Names{});
    // The note quotes the filter in backticks and ends with a newline.
    EXPECT_EQ(unmatched_filter_note("lru::*"), "note: filter `lru::*` matched no test\n");
}

}  // namespace
}  // namespace runner
