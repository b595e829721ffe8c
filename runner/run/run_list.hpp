// The tests of a run, selected, numbered and ordered: the same for the
// engine (execute_tests) and the supervisor of --recover
// (execute_supervised), which announce the run alike.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "cli/options.hpp"
#include "model/io.hpp"
#include "model/model.hpp"
#include "run/engine.hpp"
#include "runner/model.hpp"

namespace runner {

struct RunList {
    // The tests to run, in run order, each with its number at the same index.
    std::vector<TestCase> tests;
    std::vector<TestNumber> ids;
    // The benchmarks, numbered and in order; they run only in benchmark mode.
    std::vector<std::pair<TestNumber, TestCase>> benches;
};

// Selects the tests (select_tests), runs benchmarks as tests outside
// benchmark mode, aligns each name for its kind and numbers them in
// registration order with one counter for tests and benchmarks alike; the
// benchmarks are set aside. Then emits FilteredOut and RunStart (with the
// shuffle seed, if any) and shuffles the tests by that seed. Returns the
// first error `emit` returned.
IoStatus list_run(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit, RunList& list);

}  // namespace runner
