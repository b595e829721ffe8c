// The runner's side of thread starting and of helper-thread failures.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "run/failure.hpp"

namespace runner {

// Runs a test's body inside the failure boundary (catch_failure), with a
// helper scope: every thread the body starts through runner::start_thread,
// and the threads those start, belongs to it. Returns the body's failure;
// when the body itself did not fail, the failure of a helper that failed
// while the scope was open and whose failure no join() raised again; else
// nullopt. Once this returns the scope is closed: a helper failing later
// changes nothing here.
// A test that recorded failures (record_test_failure) fails with their texts,
// in the order recorded, one per line, followed by the text of the failure
// that ended it, if any (a failure whose payload is not text stays as it is).
std::optional<FailurePayload> catch_test_failure(const std::function<void()>& body);

// Records a failure that lets the test go on (its report is the caller's to
// write) for the test the calling thread belongs to: its own thread or a
// thread it started. False when the thread belongs to no test whose scope is
// still open; the caller then raises the failure instead.
bool record_test_failure(std::string text);

}  // namespace runner
