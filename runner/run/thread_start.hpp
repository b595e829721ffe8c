// The runner's side of thread starting and of helper-thread failures.
#pragma once

#include <functional>
#include <optional>

#include "run/failure.hpp"

namespace runner {

// Runs a test's body inside the failure boundary (catch_failure), with a
// helper scope: every thread the body starts through runner::start_thread,
// and the threads those start, belongs to it. Returns the body's failure;
// when the body itself did not fail, the failure of a helper that failed
// while the scope was open and whose failure no join() raised again; else
// nullopt. Once this returns the scope is closed: a helper failing later
// changes nothing here.
std::optional<FailurePayload> catch_test_failure(const std::function<void()>& body);

}  // namespace runner
