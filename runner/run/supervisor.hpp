// --recover, the parent's side: the suite supervises itself.
//
// The tests run in a worker: a child process of this executable, started
// with the same command line and __BREVOLL_RECOVER_WORKER set (the worker's
// side is console/recover_worker.hpp). It reads the names of the tests to run
// from its standard input, runs exactly those, in that order, with the normal
// engine, and streams every start and result back (run/recover_stream.hpp).
// The parent does all the reporting, from the same events a run without
// --recover emits, so every report reads as one run.
//
// When a worker dies with tests running, the test on the crashing thread
// fails with "crashed: {what}" (cause Crash): the one the worker's crash
// record names (with the output it had captured, which the record carries),
// else the only one running. With several running and no
// record, each of them runs again alone in a worker of its own, which finds
// the one that crashes. The others that were running run again, and a new
// worker starts with the tests not yet run. A worker that dies before it
// starts anything blames the first test it was given, so every round makes
// progress.
//
// Time limits: a test's own limit (descriptor.timeout_seconds) or the run's
// --timeout. When a running test passes its limit, the parent ends the
// worker, fails the test with "timed out after {limit, 2 decimals}s" (cause
// Timeout) and goes on as after a crash.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/options.hpp"
#include "model/io.hpp"
#include "model/model.hpp"
#include "run/engine.hpp"
#include "run/recover_stream.hpp"

namespace runner {

// Which tests have run, which run now, which must run again: the parent's
// bookkeeping, apart from processes and time.
class RecoveryBook {
public:
    explicit RecoveryBook(std::vector<std::string> order);
    // Its index points into its own names.
    RecoveryBook(const RecoveryBook&) = delete;
    RecoveryBook& operator=(const RecoveryBook&) = delete;

    // The tests the next worker runs, in order, and whether it must run them
    // one at a time (a suspect of a crash, alone).
    struct Batch {
        std::vector<std::string> names;
        bool alone = false;
    };
    // Starts a round. Call only when !done().
    Batch next_batch();
    bool done() const;
    // The place of `name` in the order the book was given (its first, for a
    // name given twice); the number of names for one it does not hold.
    std::size_t place(const std::string& name) const;

    void started(const std::string& name);
    // False for a name that is not running in this round (ignored).
    bool finished(const std::string& name);
    void crash_record(const std::string& name);

    // The end of a round that did not run to its end.
    struct Verdict {
        std::optional<std::string> blamed;  // fails with the crash / timeout
        std::vector<std::string> suspects;  // each to run again alone
    };
    Verdict worker_ended();
    Verdict timed_out(const std::string& name);

    // The tests of this round started and not finished, in start order.
    const std::vector<std::string>& running() const { return running_; }

private:
    void settle(const std::string& name);

    bool is_settled(const std::string& name) const;

    std::vector<std::string> order_;                           // every test, in run order
    std::unordered_map<std::string_view, std::size_t> index_;  // name: place in order_
    std::vector<bool> settled_;                                // by place in order_: finished or blamed
    std::size_t settled_count_ = 0;
    std::vector<std::string> suspects_;   // to run alone, first to last
    std::vector<std::string> running_;
    std::optional<std::string> first_of_batch_;
    std::optional<std::string> crash_record_;
    bool started_any_ = false;
};

// A message from a worker: a frame, or the end of its stream.
struct WorkerMessage {
    bool ended = false;
    StreamFrame frame;
};

// One worker as the supervisor drives it (tests inject scripted ones).
class WorkerHandle {
public:
    virtual ~WorkerHandle() = default;
    // The next message; nullopt when `limit` passed first (none: no limit).
    // After the end of the stream, every call returns the end again.
    virtual std::optional<WorkerMessage> next(std::optional<std::chrono::nanoseconds> limit) = 0;
    // Ends the worker at once; its stream then ends.
    virtual void kill() = 0;
    // After the end of the stream: how the worker ended
    // (describe_worker_ending).
    virtual std::string ending() = 0;
};

// When the parent reads a worker's stream. A worker writes once per test,
// and a parent that read each write as it came would wake for every test,
// taking a processor from the worker's tests as often (and on a busy
// machine, each wake-up costs more than the frame it reads). So, after a
// read, the parent lets frames gather for `pause` before it reads again:
// one wake-up serves many tests. It reads at once
//   - the first time (nothing has gathered yet, the worker is starting);
//   - after a large read (the worker writes fast: it must never wait on a
//     full pipe);
//   - once every result of the worker has arrived (only the stream's end
//     follows: the round ends without a pause).
// Nothing written is lost by waiting: what a worker wrote stays in the pipe
// when it dies.
class ReadPacing {
public:
    // A read at least this large is followed by the next at once (a pipe
    // holds 4 KiB at least: on Windows, that is all it holds).
    static constexpr std::size_t kLargeRead = 4 * 1024;

    // `results`: how many results the worker will send (its tests).
    ReadPacing(std::size_t results, std::chrono::nanoseconds pause);
    // A read of `bytes` that completed `results` result frames.
    void after_read(std::size_t bytes, std::size_t results);
    // The wait before the next read; zero: none.
    std::chrono::nanoseconds pause() const;

private:
    std::size_t results_left_;
    std::chrono::nanoseconds pause_;
    bool large_read_ = false;
    bool read_once_ = false;
};

struct WorkerLaunch {
    std::vector<std::string> names;
    std::optional<std::size_t> threads;  // none: the run's own
    // Whether next() will be asked to wait with a limit (a test of the batch
    // has a time limit). Without, the stream is read on the caller's thread.
    bool timed = false;
};

using WorkerStarter = std::function<IoResult<std::unique_ptr<WorkerHandle>>(const WorkerLaunch&)>;

struct SupervisorSettings {
    // Empty: start_worker_process.
    WorkerStarter start_worker;
    // Empty: std::chrono::steady_clock::now.
    MonotonicClockFn now;
};

// The message of a test that timed out: "timed out after 1.50s".
std::string timeout_message(Duration limit);
// How a worker's end is described from its exit status: the signal
// ("SIGSEGV (segmentation fault)"), a Windows exception code ("0xC0000005
// access violation"), else "exited with status {code}".
std::string describe_worker_ending(std::uint32_t code, int signal);

// A run under --recover: the same events as execute_tests, from workers.
IoStatus execute_supervised(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit,
                            const SupervisorSettings& settings = {});

// The real worker: this executable again (same arguments), standard output
// a pipe carrying the stream, standard error shared with this process.
IoResult<std::unique_ptr<WorkerHandle>> start_worker_process(const WorkerLaunch& launch);

// The variable that makes a process a worker; its value is the thread count
// to use, or empty for the run's own.
inline constexpr const char* kRecoverWorkerVariable = "__BREVOLL_RECOVER_WORKER";

}  // namespace runner
