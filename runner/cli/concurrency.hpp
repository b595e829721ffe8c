// The default number of worker threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "cli/env.hpp"

namespace runner {

// How many threads the platform can usefully run in parallel, if it can tell.
using ParallelismProbe = std::function<std::optional<std::size_t>()>;

// TEST_THREADS, else the platform's available parallelism, else 1.
std::size_t default_thread_count();

// TEST_THREADS when set (a positive decimal number, else a failure signal
// "TEST_THREADS is `{}`, should be a positive integer."); otherwise what
// `probe` reports; otherwise 1. The environment is read on every call.
std::size_t default_thread_count(const EnvLookup& env, const ParallelismProbe& probe);

}  // namespace runner
