// The execution engine: turns the registered tests into a run of RunEvents.
//
// execute_tests selects and numbers the tests, announces the run, starts each
// test on a worker thread of its own (named after the test, through
// start_worker_thread, so threads it starts inherit its capture buffer) with
// up to the configured number running at once, and reports every step
// through `emit`, on the calling thread only. Results come back over the
// completion channel; the main thread sleeps in the channel's receive, with
// the earliest long-running deadline as its time limit, and never polls.
// Benchmarks (benchmark mode) run afterwards, one by one, on the calling
// thread.
//
// A worker runs a self-contained work item: it owns copies of the
// descriptor, the function, the time limits and a sending end of the
// channel, and shares nothing else with the main thread but the block that
// records how the worker ended.
//   - One thread: start a worker, join it (its record is then waiting, so
//     the main thread sleeps once per test), report; a result that the next
//     test's start follows at once says so (next_start_follows), so that a
//     report can write both with one write.
//   - Several threads: an active map (test number to worker) and a queue of
//     long-running deadlines (start + long_running_limit), ordered by
//     construction; a test still running at its deadline gets one
//     TestTimeout carrying the limit, so an injected limit is the one shown.
//   - A thread that cannot be made right now (WouldBlock) runs its test on
//     the calling thread; any other creation error is fatal.
//   - Scheduling (when a test has a time limit, retries are on, a test is
//     EXCLUSIVE or SERIAL, or the run has a deadline): a test that cannot
//     start now (it shares an exclusive name with a running test, it is
//     serial and something runs, or a serial test runs) waits, and the next
//     startable test in order starts instead. A failed test with retries
//     left runs again the same way (no new TestStart); its failed attempts
//     go into the final record. An isolated test's time limit is enforced by
//     its child's watchdog (run/subprocess.hpp); a test on a thread past its
//     limit is reported failed ("timed out after N.NNs", its output so far)
//     and, unless thread_timed_out takes it over, the run stops: no new
//     test starts, the tests still running are waited for (each up to its
//     own limit), the rest are reported ignored with the reason "not run",
//     and execute_tests returns; the stuck worker is left behind (the entry
//     then ends the process without exit work). At the run's deadline
//     (EngineSettings::run_deadline, or the driver's TEST_TIMEOUT less
//     max(1 s, 5 %)) every running test is reported timed out and the rest
//     not run, the same way.
//   - Fail-fast and emit errors return at once and leave running workers
//     detached. After fail-fast the receiving end stays open, so late
//     workers send into a queue nobody reads; after an emit error it is
//     closed and their records are dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.hpp"
#include "model/model.hpp"
#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "run/completion.hpp"
#include "run/in_process.hpp"
#include "model/duration.hpp"
#include "model/io.hpp"
#include "runner/model.hpp"

namespace runner {

// 60 seconds: a test still running this long after its start gets one
// TestTimeout event (parallel runs only).
inline constexpr Duration LONG_RUNNING_LIMIT{60, 0};

// Creates a thread named `name` running `body`, or returns why it could not
// (an error of kind WouldBlock is the would-block case).
using ThreadStarter =
    std::function<platform::Result<platform::Thread>(std::string name, std::function<void()> body)>;

// The monotonic clock the engine reads for long-running deadlines.
using MonotonicClockFn = std::function<std::chrono::steady_clock::time_point()>;

struct EngineSettings {
    Duration long_running_limit = LONG_RUNNING_LIMIT;  // injectable for tests
    // Empty means std::chrono::steady_clock::now. The main thread still
    // sleeps for real: a deadline d gives a receive limited to d - now().
    MonotonicClockFn now;
    // How worker threads are made; empty means start_worker_thread
    // (run/worker_thread.hpp). Tests inject failures and count threads
    // through it.
    ThreadStarter start_thread;
    // Runs on a test's worker thread right after its record was sent (tests
    // use it to raise a failure at that point). Empty: nothing runs.
    std::function<void(TestNumber)> after_report;
    // The moment the run must end with its reports written; none: no such
    // moment, unless RunOptions::driver_time_limit gives one.
    std::optional<std::chrono::steady_clock::time_point> run_deadline;
    // Called when a test on a thread passes its time limit. Returning true
    // means the caller deals with it (a supervisor ending this process):
    // the engine keeps waiting for the test. Empty or false: the engine
    // reports the test timed out and stops the run.
    std::function<bool(const TestDescriptor&, Duration limit)> thread_timed_out;
};

// The run's deadline for a driver's whole-program limit: `start` + limit -
// max(1 s, 5 % of the limit), but never before `start`.
std::chrono::steady_clock::time_point driver_deadline(std::chrono::steady_clock::time_point start, Duration limit);

using EmitFn = std::function<IoStatus(const RunEvent&)>;

// Returns success, or the first error `emit` returned. Fatal runner errors
// ("failed to spawn thread to run test: {error}", "Cannot run dynamic test fn
// out-of-process") are failure signals raised on the calling thread.
IoStatus execute_tests(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit,
                       const EngineSettings& settings = {});

// ---------------------------------------------------------------------------
// Building blocks of a run (exposed for tests)
// ---------------------------------------------------------------------------

// Where a test runs: in this process, or in a child process of the same
// executable (when failures abort the process instead of unwinding).
enum class ExecutionMode { Local, ChildProcess };

// ChildProcess exactly when `failures_abort` is set and `force_run_in_process`
// is not.
ExecutionMode execution_mode(const RunOptions& options);

// Where one test runs: always in a child when it must end its process;
// otherwise in a child when the run's mode says so, or --isolate or the
// test's own ISOLATED asks for it and --force-run-in-process does not
// forbid it.
ExecutionMode execution_mode_for(const RunOptions& options, const TestDescriptor& descriptor);

// What a launch needs besides the test: its time limit and, for a test on a
// thread, the capture buffer the engine keeps to show its output so far.
struct LaunchExtras {
    std::optional<Duration> timeout;
    std::shared_ptr<CaptureBuffer> buffer;
};

// The worker thread of a launched test, or none (ignored tests, benchmarks,
// and tests that ran on the calling thread because no thread could be made).
// A worker that is still running when its handle is dropped is left to end
// on its own (detached).
class ActiveTest {
public:
    ActiveTest() = default;
    ActiveTest(ActiveTest&&) noexcept = default;
    ActiveTest& operator=(ActiveTest&& other) noexcept;
    ActiveTest(const ActiveTest&) = delete;
    ActiveTest& operator=(const ActiveTest&) = delete;
    ~ActiveTest();

    bool has_thread() const { return thread_.joinable(); }
    // Waits for the worker thread to end, when there is one that has not
    // been waited for yet.
    void join();

    // Written by the worker thread before it ends, read after the join.
    struct WorkerState {
        bool failed_after_report = false;
    };

private:
    friend ActiveTest launch_test(const RunOptions&, bool, TestNumber, TestCase&&, ExecutionMode,
                                  const CompletionSender&, const EngineSettings&, const LaunchExtras&);
    friend void finish_active_test(ActiveTest&, FinishedTest&);

    platform::Thread thread_;
    std::shared_ptr<WorkerState> state_;
};

// Starts one test. Whatever path it takes, exactly one FinishedTest for
// `test_id` is sent on `sender`, before it returns or later from the worker.
ActiveTest launch_test(const RunOptions& options, bool treat_as_ignored, TestNumber test_id, TestCase&& test,
                       ExecutionMode mode, const CompletionSender& sender, const EngineSettings& settings = {},
                       const LaunchExtras& extras = {});

// Waits for the test's worker thread, if any. A worker that ended by a
// failure after it had sent an Ok record turns the outcome into
// FailedMessage "panicked after reporting success".
void finish_active_test(ActiveTest& active, FinishedTest& completed);

// ---------------------------------------------------------------------------
// The run itself, shared by the two files of the engine: engine.cpp holds
// what runs for every test (the plain loops, the launch of a test and its
// worker), compiled for speed; engine_schedule.cpp what runs once per run or
// only with options (the set-up, the scheduled loop for time limits,
// retries, serial and exclusive tests and the run's deadline, the
// benchmarks), compiled for size. Nothing outside the engine uses it.
// ---------------------------------------------------------------------------

namespace engine_run {

using Clock = std::chrono::steady_clock;
using Entry = std::pair<TestNumber, TestCase>;

inline bool should_stop(const RunOptions& options, const FinishedTest& completed) {
    return options.fail_fast && completed.outcome.is_failure();
}

// The rarer ends of launch_test, compiled for size: the record of a test
// that does not run, and a benchmark run on the calling thread (without
// its write-signal hold, counted as running while it runs).
void send_ignored(TestNumber test_id, TestDescriptor&& descriptor, const CompletionSender& sender);
void run_bench_in_place(TestNumber test_id, const TestCase& test, const CompletionSender& sender, bool capture);
// Raises "failed to spawn thread to run test: {error}".
[[noreturn]] void fail_thread_start(const platform::Error& error);

// One run of execute_tests: the lists, the queue and the channel.
class Run {
public:
    Run(const RunOptions& options, const EmitFn& emit, const EngineSettings& settings)
        : options_(options), emit_(emit), settings_(settings), channel_(Channel<FinishedTest>::make()) {}

    IoStatus execute(std::vector<TestCase> tests);

private:
    // Emits one event; the first error closes the receiving end, so workers
    // still running drop their records when they send.
    IoStatus emit(const RunEvent& event) {
        IoStatus status = emit_(event);
        if (!status.is_ok()) channel_.second.close();
        return status;
    }

    // The events of the scheduled and benchmark loops, made in one place.
    IoStatus emit_start(const TestDescriptor& descriptor);
    IoStatus emit_finished(FinishedTest&& record);

    ActiveTest launch(TestNumber id, TestCase&& test, bool treat_as_ignored) {
        const ExecutionMode mode = execution_mode_for(options_, test.descriptor);
        return launch_test(options_, treat_as_ignored, id, std::move(test), mode, channel_.first, settings_);
    }

    // Whether the run needs scheduled_loop (see engine.hpp); otherwise the
    // plain loops run it, exactly as they always have.
    bool needs_scheduling() const;
    IoResult<bool> scheduled_loop(std::size_t concurrency);

    bool has_pending() const { return next_pending_ < pending_cases_.size(); }
    Entry take_pending() {
        Entry entry{pending_ids_[next_pending_], std::move(pending_cases_[next_pending_])};
        ++next_pending_;
        return entry;
    }
    // Takes the pending test at `index` out of the lists.
    Entry take_pending_at(std::size_t index);

    // Returns true when the run ended early (fail-fast).
    IoResult<bool> serial_loop();
    IoResult<bool> parallel_loop(std::size_t concurrency);
    IoStatus bench_loop();

    const RunOptions& options_;
    const EmitFn& emit_;
    const EngineSettings& settings_;
    std::pair<CompletionSender, CompletionReceiver> channel_;
    std::vector<Entry> benches_;
    // Tests not started yet, taken from the front: from index next_pending_
    // on, each case with its number at the same index. The cases stay in
    // the vector the run was handed: a test list of its own would be as
    // large again, all of it memory the process touches for the first time.
    std::vector<TestCase> pending_cases_;
    std::vector<TestNumber> pending_ids_;
    std::size_t next_pending_ = 0;
    bool treat_as_ignored_ = false;
};

}  // namespace engine_run

}  // namespace runner
