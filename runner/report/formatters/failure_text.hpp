// What the report files say of a failed attempt: its type, the one line a CI
// server shows for it and the whole report behind that line; and the order
// of the slowest tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"

namespace runner {

// "failure" (a failed check, a panic, a failing result), "timeout" (stopped
// after its limit, or over the critical time limit) or "crash" (its process
// died under it).
std::string_view failure_type(const TestOutcome& outcome);

// The whole failure report: the outcome's message when it has one, then the
// last panic report found in the captured output (from its "thread '...'
// line to the end of the output, without the backtrace hint that may end
// it); the output itself when it holds none.
// Never ends with a line end.
std::string failure_text(const TestOutcome& outcome, std::string_view output);

// The line a CI server shows: the message's first line, else the first line
// of the panic's message (the line after "panicked at ...:"), else
// "test failed" ("timed out" for a timeout, "crashed" for a crash).
std::string failure_headline(const TestOutcome& outcome, std::string_view output);

// A test and its measured time.
struct TimedTest {
    std::string name;
    Duration time;
};
// The `count` slowest, slowest first; equal times in name order.
std::vector<TimedTest> slowest_tests(const std::vector<TimedTest>& tests, std::size_t count);

// A time as the slowest-tests lists show it: seconds with two decimals and
// "s" ("1.23s", "0.00s").
std::string seconds_text(Duration time);
void append_seconds_text(std::string& out, Duration time);

}  // namespace runner
