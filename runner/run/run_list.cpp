/*
 * Builds a RunList in a fixed order: select the tests, turn benchmarks into tests outside
 * benchmark mode, align names and number them, emit FilteredOut and then RunStart, and only then
 * shuffle. An emit error returns early and leaves the list numbered but unshuffled.
 */
#include "run/run_list.hpp"

#include <cstdint>
#include <optional>

#include "cli/selection.hpp"

namespace runner {

namespace {

// Numbers the selected tests and sets the benchmarks aside; the tests move
// up in place over the benchmarks taken out.
void number_tests(RunList& list) {
    std::vector<TestCase>& tests = list.tests;
    list.ids.reserve(tests.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        TestCase& test = tests[i];
        // Names are realigned before the split, so benchmarks set aside get aligned names too.
        test.descriptor.name = realign_name(test.descriptor.name, function_padding(test.function));
        if (is_bench_kind(test.function)) {
            // The number is the index among the selected entries, a counter shared by tests and
            // benchmarks. For alpha, beta, speed (a benchmark), gamma, the tests get 0, 1, 3 and
            // the benchmark gets 2.
            list.benches.emplace_back(i, std::move(test));
            continue;
        }
        if (kept != i) tests[kept] = std::move(test);
        list.ids.push_back(i);
        ++kept;
    }
    // Drops the moved-from tail left behind by the benchmarks taken out.
    tests.erase(tests.begin() + static_cast<std::ptrdiff_t>(kept), tests.end());
}

void shuffle_tests(std::uint64_t seed, RunList& list) {
    std::vector<std::pair<TestNumber, TestCase>> shuffled;
    shuffled.reserve(list.tests.size());
    // Each number travels paired with its test, so the shuffle reorders both together.
    for (std::size_t i = 0; i < list.tests.size(); ++i) shuffled.emplace_back(list.ids[i], std::move(list.tests[i]));
    shuffle_cases(seed, shuffled);
    for (std::size_t i = 0; i < shuffled.size(); ++i) {
        list.ids[i] = shuffled[i].first;
        list.tests[i] = std::move(shuffled[i].second);
    }
}

}  // namespace

IoStatus list_run(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit, RunList& list) {
    const std::size_t handed_in = tests.size();
    list.tests = select_tests(options, std::move(tests));
    if (!options.bench) {
        // Converted benchmarks then stay among the tests in their registration place.
        for (TestCase& test : list.tests) test.function = bench_as_test(std::move(test.function));
    }
    number_tests(list);
    const std::size_t selected = list.tests.size() + list.benches.size();
    // Example: four handed in, three selected gives FilteredOut(1).
    RUNNER_TRY(emit(FilteredOut{handed_in - selected}));
    const std::optional<std::uint64_t> seed = shuffle_seed_for(options);
    // The count includes the benchmarks set aside.
    RUNNER_TRY(emit(RunStart{selected, seed}));
    if (seed) shuffle_tests(*seed, list);
    return IoStatus::ok();
}

}  // namespace runner
