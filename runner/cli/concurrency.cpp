/*
 * Picks the worker thread count: a set TEST_THREADS wins and must parse as a positive decimal,
 * otherwise the probe's positive answer, otherwise 1.
 */
#include "cli/concurrency.hpp"

#include <cstdint>
#include <string>

#include "cli/joined.hpp"
#include "cli/number.hpp"
#include "platform/platform.hpp"
#include "runner/failure.hpp"

namespace runner {

std::size_t default_thread_count(const EnvLookup& env, const ParallelismProbe& probe) {
    if (std::optional<std::string> value = env("TEST_THREADS")) {
        DecimalNumber number = parse_decimal(*value, SIZE_MAX);
        // Zero is rejected just like a parse error, so "0", "00" and "+0" all reach fail.
        if (!number.ok() || number.value == 0) {
            fail(joined({"TEST_THREADS is `", *value, "`, should be a positive integer."}));
        }
        return static_cast<std::size_t>(number.value);
    }
    // An empty probe is treated like one that cannot tell.
    std::optional<std::size_t> parallelism = probe ? probe() : std::nullopt;
    if (parallelism && *parallelism > 0) return *parallelism;
    return 1;
}

std::size_t default_thread_count() {
    return default_thread_count(process_env(), [] { return platform::available_parallelism(); });
}

}  // namespace runner
