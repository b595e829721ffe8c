// The worker's end of the --recover stream (run/recover_stream.hpp has the
// frames): it turns the engine's events into frames and writes them with as
// few writes as crash safety allows.
//
// A test's start must reach the parent before the test's code runs (a
// worker that dies in it must be known to have been running it), so a start
// is written at once, with whatever waits before it. A result may wait for
// the next start when that start is sure to follow at once: the engine
// starts the next test right after it reports one, with no test code in
// between, unless a SERIAL or EXCLUSIVE test has to wait for a test still
// running (or every test has started). So, without such markers or with
// one thread, a worker writes once per test (a result and the next start
// together); otherwise, and for the last results, a result is written at
// once.
//
// Output frames ("P", output_frame) carry what the worker's one test
// captures as it is captured: they are for a worker that runs a suspect of
// a crash alone, so that a death that leaves no crash record (an _exit, a
// kill) still comes with the test's output so far.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "model/io.hpp"
#include "run/engine.hpp"

namespace runner {

class WorkerStreamWriter {
public:
    using WriteFn = std::function<IoStatus(std::string_view bytes)>;

    // `tests`: how many tests the worker starts in all; `starts_follow`:
    // whether a start follows each result at once while tests are left to
    // start (see above: true for one thread or no SERIAL or EXCLUSIVE test).
    WorkerStreamWriter(WriteFn write, std::size_t tests, bool starts_follow);

    // The frame of one engine event (start, result, long-running warning).
    IoStatus event(const RunEvent& event);
    // A piece of the running test's captured output, written at once.
    IoStatus output(std::string_view bytes);
    // Writes whatever still waits (at the end of the run).
    IoStatus flush();

private:
    IoStatus write_pending();

    std::mutex mutex_;
    WriteFn write_;
    std::size_t tests_;
    bool starts_follow_;
    std::size_t started_ = 0;
    std::string pending_;  // whole frames not yet written
    std::string payload_;  // reused for each result's payload
};

}  // namespace runner
