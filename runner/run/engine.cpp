#include "run/engine.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "model/model.hpp"
#include "platform/write_signals.hpp"
#include "run/channel.hpp"
#include "run/completion.hpp"
#include "run/running_tests.hpp"
#include "run/subprocess.hpp"
#include "run/worker_thread.hpp"
#include "run/failure.hpp"

namespace runner {

namespace {

// Everything a worker needs to run one test. It is moved to the worker, so
// the worker shares nothing with the main thread but the channel.
struct WorkItem {
    TestNumber test_id = 0;
    TestDescriptor descriptor;
    TestFunction function;
    CompletionSender sender;
    bool capture = true;
    std::optional<TimeLimits> time_limits;
    bool bench_mode = false;
    ExecutionMode mode = ExecutionMode::Local;
    std::optional<Duration> timeout;
    SharedCapture buffer;
    // Measure the test's time even without time limits (a report file or
    // the slowest-tests list needs it).
    bool measure_time = false;

    // The descriptor goes into the record sent (a local run); it stays when
    // the run fails before that.
    void run() {
        const bool timed = time_limits.has_value() || measure_time;
        if (mode == ExecutionMode::Local) {
            run_test_locally(test_id, std::move(descriptor), capture, timed, function, sender, time_limits, buffer);
        } else {
            run_test_in_child(test_id, descriptor, capture, timed, sender, time_limits, bench_mode, timeout);
        }
    }
};

// Runs a work item on the calling thread. `state` is the worker's shared
// record (none when the item runs on the main thread). A failure that
// escapes after the record was sent is remembered for the join; one that
// escapes before (the runner itself failed, for instance out of memory) is
// turned into a failed record, so that exactly one record is always sent.
void run_work_item(WorkItem& item, ActiveTest::WorkerState* state,
                   const std::function<void(TestNumber)>& after_report) {
    bool reported = false;
    try {
        item.run();
        reported = true;
        if (after_report) after_report(item.test_id);
    } catch (const FailureSignal&) {
        if (reported && state != nullptr) state->failed_after_report = true;
        if (!reported) (void)item.sender.send(FinishedTest{item.test_id, item.descriptor, TestOutcome::failed(), {}, {}, {}});
    } catch (...) {
        if (reported) {
            // A foreign exception has no report yet; write one like any failure.
            if (state != nullptr) state->failed_after_report = true;
            (void)catch_failure([] { throw; });
        } else {
            (void)item.sender.send(FinishedTest{item.test_id, item.descriptor, TestOutcome::failed(), {}, {}, {}});
        }
    }
}

// One block shared with the worker: the item waits in a slot that the
// worker runs it from and empties when done (so that it can be taken back
// when no thread could be made), and the worker leaves its ending for the
// join.
struct Shared {
    std::optional<WorkItem> slot;
    ActiveTest::WorkerState state;
    std::optional<RunningTest> running;
};

// Runs the item where it waits (on the worker's thread; on the launching
// thread when no thread could be made, the starter having left the slot
// full), then ends the test's count as running.
void run_shared_item(Shared& shared, const std::function<void(TestNumber)>& after_report) {
    run_work_item(*shared.slot, &shared.state, after_report);
    shared.slot.reset();
    shared.running.reset();
}

}  // namespace

namespace engine_run {

IoResult<bool> Run::serial_loop() {
    while (has_pending()) {
        Entry entry = take_pending();

        // The descriptor goes into the event and comes back out of it for
        // the launch: moved twice rather than copied.
        RunEvent start = TestStart{std::move(entry.second.descriptor)};
        RUNNER_TRY(emit(start));
        entry.second.descriptor = std::move(std::get<TestStart>(start).descriptor);
        ActiveTest active = launch(entry.first, std::move(entry.second), treat_as_ignored_);
        // A worker sends its record before it ends, so once it has been
        // joined the record is waiting: this thread sleeps once per test
        // (in the join) instead of once in the receive and again in the join.
        active.join();
        FinishedTest completed = channel_.second.recv();
        finish_active_test(active, completed);
        const bool stop = should_stop(options_, completed);
        RUNNER_TRY(emit(TestFinished{std::move(completed), !stop && has_pending()}));
        if (stop) return true;
    }
    return false;
}

IoResult<bool> Run::parallel_loop(std::size_t concurrency) {
    const std::chrono::nanoseconds limit = to_nanoseconds(settings_.long_running_limit);
    const auto now = [this] { return settings_.now ? settings_.now() : Clock::now(); };
    // The tests running now (at most `concurrency`), each with the one copy
    // of its descriptor a long-running warning needs; the deadlines in start
    // order. A finished test leaves both at once (its deadline as soon as it
    // reaches the front), so neither grows with the run.
    struct Running {
        TestNumber test_id;
        ActiveTest active;
        TestDescriptor descriptor;
    };
    struct Deadline {
        TestNumber test_id;
        Clock::time_point at;
    };
    std::vector<Running> active;
    active.reserve(concurrency);
    std::deque<Deadline> watch;
    const auto find_active = [&active](TestNumber id) {
        return std::find_if(active.begin(), active.end(), [id](const Running& r) { return r.test_id == id; });
    };
    std::size_t pending_count = 0;
    // The last result reported said that another, already in, follows at
    // once: it is reported before anything else happens.
    bool result_follows = false;

    while (pending_count > 0 || has_pending()) {
        while (!result_follows && pending_count < concurrency && has_pending()) {
            Entry entry = take_pending();
            const Clock::time_point deadline = now() + limit;
            // Moved into the event and back out for the launch.
            RunEvent start = TestStart{std::move(entry.second.descriptor)};
            RUNNER_TRY(emit(start));
            entry.second.descriptor = std::move(std::get<TestStart>(start).descriptor);
            const TestNumber id = entry.first;
            TestDescriptor descriptor = entry.second.descriptor;
            active.push_back(
                Running{id, launch(id, std::move(entry.second), treat_as_ignored_), std::move(descriptor)});
            watch.push_back(Deadline{id, deadline});
            ++pending_count;
        }

        std::optional<FinishedTest> received;
        if (result_follows) received = channel_.second.try_recv();
        while (!received) {
            if (watch.empty()) {
                received = channel_.second.recv();
                break;
            }
            const Clock::duration wait = std::max(watch.front().at - now(), Clock::duration::zero());
            received = channel_.second.recv_timeout(wait);

            // Expired entries leave the watch queue from the front only; a
            // test still running at its deadline is warned about once.
            const Clock::time_point expiry = now();
            while (!watch.empty() && watch.front().at <= expiry) {
                const TestNumber expired = watch.front().test_id;
                watch.pop_front();
                if (auto it = find_active(expired); it != active.end()) {
                    RUNNER_TRY(emit(TestTimeout{it->descriptor, settings_.long_running_limit}));
                }
            }
        }

        FinishedTest completed = std::move(*received);
        ActiveTest finished;
        if (auto it = find_active(completed.test_id); it != active.end()) {
            finished = std::move(it->active);
            active.erase(it);
        }
        while (!watch.empty() && find_active(watch.front().test_id) == active.end()) watch.pop_front();
        finish_active_test(finished, completed);
        const bool stop = should_stop(options_, completed);
        // Several tests finished while this thread was busy or asleep: their
        // results go out together (each test has ended; none waits for one
        // still running).
        result_follows = !stop && channel_.second.ready();
        RUNNER_TRY(emit(TestFinished{std::move(completed), false, result_follows}));
        --pending_count;
        if (stop) {
            // Tests still running are left to finish on their own; the
            // receiving end stays open (it is not closed when dropped), so
            // their sends succeed and their records are never read.
            return true;
        }
    }
    return false;
}

}  // namespace engine_run

ExecutionMode execution_mode_for(const RunOptions& options, const TestDescriptor& descriptor) {
    if (descriptor.expected_ending.kind != ProcessEnding::Kind::None) return ExecutionMode::ChildProcess;
    if (options.force_run_in_process) return ExecutionMode::Local;
    if (options.failures_abort || options.isolate || descriptor.isolated) return ExecutionMode::ChildProcess;
    return ExecutionMode::Local;
}

ActiveTest& ActiveTest::operator=(ActiveTest&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        state_ = std::move(other.state_);
    }
    return *this;
}

ActiveTest::~ActiveTest() {
    if (thread_.joinable()) thread_.detach();
}

ActiveTest launch_test(const RunOptions& options, bool treat_as_ignored, TestNumber test_id, TestCase&& test,
                       ExecutionMode mode, const CompletionSender& sender, const EngineSettings& settings,
                       const LaunchExtras& extras) {
    const bool capture = !options.no_capture;

    if (treat_as_ignored || test.descriptor.ignore) {
        engine_run::send_ignored(test_id, std::move(test.descriptor), sender);
        return {};
    }
    if (is_bench_kind(test.function)) {
        engine_run::run_bench_in_place(test_id, test, sender, capture);
        return {};
    }
    if (is_owned_kind(test.function) && mode == ExecutionMode::ChildProcess && options.failures_abort) {
        fail_static("Cannot run dynamic test fn out-of-process");
    }

    std::string name(test.descriptor.name.text());
    auto shared = std::make_shared<Shared>();
    shared->slot.emplace(WorkItem{test_id, std::move(test.descriptor), std::move(test.function), sender, capture,
                                  options.time_limits, options.bench, mode, extras.timeout, extras.buffer,
                                  options.measure_times});
    const std::function<void(TestNumber)>& after_report = settings.after_report;

    // The test counts as running (running_tests.hpp) from its launch here to
    // the end of its worker's work: an exit while it runs is a failure, and
    // the process is ended without its exit work while any worker is left.
    shared->running.emplace(name);
    auto body = [shared, after_report] { run_shared_item(*shared, after_report); };

    platform::Result<platform::Thread> thread = settings.start_thread
                                                    ? settings.start_thread(std::move(name), std::move(body))
                                                    : start_worker_thread(std::move(name), std::move(body));
    if (!thread.is_ok()) {
        if (thread.error().kind != platform::ErrorKind::WouldBlock || !shared->slot.has_value()) {
            engine_run::fail_thread_start(thread.error());
        }
        // No thread can be made right now: run the test here instead (it is
        // still registered as running until this returns), as on a thread
        // of its own: without this thread's write-signal hold. Nothing looks
        // at the worker's state of a test without a thread.
        const platform::WriteSignalHoldPause pause;
        run_shared_item(*shared, after_report);
        return {};
    }
    ActiveTest active;
    active.thread_ = std::move(thread).value();
    active.state_ = std::shared_ptr<ActiveTest::WorkerState>(shared, &shared->state);
    return active;
}

void ActiveTest::join() {
    if (thread_.joinable()) thread_.join();
}

void finish_active_test(ActiveTest& active, FinishedTest& completed) {
    active.join();
    if (active.state_ && active.state_->failed_after_report && completed.outcome.kind == TestOutcome::Kind::Ok) {
        completed.outcome = TestOutcome::failed_message("panicked after reporting success");
    }
}

}  // namespace runner
