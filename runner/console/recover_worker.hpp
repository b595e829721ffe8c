// --recover, the worker's side (the parent's side is run/supervisor.hpp).
//
// A process started with __BREVOLL_RECOVER_WORKER set is a worker of a
// supervising parent: it parses the same command line, reads the names of
// the tests to run from its standard input ("N" frames,
// run/recover_stream.hpp), runs exactly those, in that order (none of the
// command line's selection, shard or shuffle applies again: the parent has
// chosen), with the normal engine, and writes each test's start, long-running
// warning and result to its original standard output as frames. Standard
// output proper points at standard error for the run, so nothing a test
// writes can land in the stream. The crash reporter writes its record to the
// same stream. The variable's value is the thread count to use (empty: the
// run's own).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runner/entry.hpp"
#include "runner/model.hpp"

namespace runner {

struct RecoverWorkerRequest {
    std::optional<std::size_t> threads;
};

// Reads and removes the variable; nullopt when this process is no worker.
std::optional<RecoverWorkerRequest> take_recover_worker_request();

// Runs the worker and returns its exit status (0 when the stream was
// written to its end, 101 for a rejected command line or an I/O error).
int run_recover_worker(const RecoverWorkerRequest& request, const std::vector<std::string>& arguments,
                       std::vector<TestCase> tests, const std::optional<Settings>& settings);

}  // namespace runner
