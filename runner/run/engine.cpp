#include "run/engine.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "cli/concurrency.hpp"
#include "cli/selection.hpp"
#include "model/model.hpp"
#include "platform/write_signals.hpp"
#include "run/bench_run.hpp"
#include "run/channel.hpp"
#include "run/completion.hpp"
#include "run/running_tests.hpp"
#include "run/subprocess.hpp"
#include "run/thread.hpp"
#include "run/worker_thread.hpp"
#include "run/failure.hpp"
#include "run/timeout.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;
using Entry = std::pair<TestNumber, TestCase>;

// Everything a worker needs to run one test. It is moved to the worker, so
// the worker shares nothing with the main thread but the channel.
struct WorkItem {
    // Made in place and filled member by member: no copy on the way.
    explicit WorkItem(const CompletionSender& to) : sender(to) {}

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

// One launched test: what its worker runs and leaves behind, in one block
// that the worker and the launching thread share.
struct LaunchedTest {
    std::optional<WorkItem> slot;
    ActiveTest::WorkerState state;
    std::optional<RunningTest> running;
    // The test's name: its static text, or owned_name.
    std::string_view name;
    std::string owned_name;
    // The test's own capture buffer, unless the launch brought one.
    CaptureBuffer buffer;
    std::function<void(TestNumber)> after_report;
    // For a thread started here: the starter's capture, the start record,
    // and the worker's reference to this block, which it takes at its start.
    SharedCapture inherited;
    platform::TestThreadStart start;
    std::shared_ptr<LaunchedTest> self;
};

// The worker's work, on whatever thread runs it.
void run_launched(LaunchedTest& launched) {
    // Run where it waits (the starter looks at the slot only when no thread
    // could be made, and then this never runs).
    run_work_item(*launched.slot, &launched.state, launched.after_report);
    launched.slot.reset();
    launched.running.reset();
}

// A test thread started by launch_test: named after the test in the
// runner's record only (the operating system is not told: a system call
// per test that no report needs), with the starter's capture when it had
// one. Allocates nothing unless the test does.
void run_on_test_thread(void* context) noexcept {
    const std::shared_ptr<LaunchedTest> launched = std::move(static_cast<LaunchedTest*>(context)->self);
    if (!launched->name.empty()) lend_current_thread_name(launched->name);
    if (launched->inherited) (void)set_capture(std::move(launched->inherited));
    run_launched(*launched);
    // The name's text goes with the block.
    lend_current_thread_name({});
}

struct WatchEntry {
    TestNumber test_id;
    TestDescriptor descriptor;
    Clock::time_point deadline;
};

bool should_stop(const RunOptions& options, const FinishedTest& completed) {
    return options.fail_fast && completed.outcome.is_failure();
}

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
    Entry take_pending_at(std::size_t index) {
        Entry entry{pending_ids_[index], std::move(pending_cases_[index])};
        pending_cases_.erase(pending_cases_.begin() + static_cast<std::ptrdiff_t>(index));
        pending_ids_.erase(pending_ids_.begin() + static_cast<std::ptrdiff_t>(index));
        return entry;
    }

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

IoStatus Run::execute(std::vector<TestCase> tests) {
    const std::size_t handed_in = tests.size();
    std::vector<TestCase> selected = select_tests(options_, std::move(tests));
    if (!options_.bench) {
        for (TestCase& test : selected) test.function = bench_as_test(std::move(test.function));
    }

    // Registration: one counter for tests and benchmarks alike. The tests
    // move up in place over the benchmarks taken out.
    std::vector<TestNumber> ids;
    ids.reserve(selected.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        TestCase& test = selected[i];
        test.descriptor.name = realign_name(test.descriptor.name, function_padding(test.function));
        const TestNumber id = i;
        if (is_bench_kind(test.function)) {
            benches_.emplace_back(id, std::move(test));
            continue;
        }
        if (kept != i) selected[kept] = std::move(test);
        ids.push_back(id);
        ++kept;
    }
    selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(kept), selected.end());

    RUNNER_TRY(emit(FilteredOut{handed_in - selected.size() - benches_.size()}));
    const std::optional<std::uint64_t> seed = shuffle_seed_for(options_);
    RUNNER_TRY(emit(RunStart{selected.size() + benches_.size(), seed}));

    // A thread count of 0 cannot come from the command line; treat it as 1
    // rather than never starting anything. TEST_THREADS (read by the default)
    // is consulted only when the option is absent: a malformed value must
    // not stop a run that does not need it.
    const std::size_t threads = options_.test_threads ? *options_.test_threads : default_thread_count();
    const std::size_t concurrency = std::max<std::size_t>(threads, 1);

    if (seed) {
        std::vector<Entry> shuffled;
        shuffled.reserve(selected.size());
        for (std::size_t i = 0; i < selected.size(); ++i) shuffled.emplace_back(ids[i], std::move(selected[i]));
        shuffle_cases(*seed, shuffled);
        for (std::size_t i = 0; i < shuffled.size(); ++i) {
            ids[i] = shuffled[i].first;
            selected[i] = std::move(shuffled[i].second);
        }
    }
    pending_cases_ = std::move(selected);
    pending_ids_ = std::move(ids);

    treat_as_ignored_ = !options_.run_plain_tests;

    IoResult<bool> ended_early = false;
    {
        // This thread writes each test's report lines: it keeps the write
        // signals blocked for the tests' length rather than blocking and
        // unblocking them around every write. Test bodies never run under
        // the hold: their threads start without it, and a test run here in
        // place lifts it (launch_test).
        const platform::WriteSignalHold hold;
        ended_early = needs_scheduling() ? scheduled_loop(concurrency)
                      : concurrency == 1 ? serial_loop()
                                         : parallel_loop(concurrency);
    }
    if (!ended_early.is_ok()) return ended_early.error();
    if (ended_early.value()) return IoStatus::ok();

    if (options_.bench) RUNNER_TRY(bench_loop());
    return IoStatus::ok();
}

IoResult<bool> Run::serial_loop() {
    while (has_pending()) {
        // Taken from the list in place (the moved-from case stays there).
        const TestNumber id = pending_ids_[next_pending_];
        TestCase& test = pending_cases_[next_pending_];
        ++next_pending_;

        // The descriptor goes into the event and comes back out of it for
        // the launch: moved twice rather than copied.
        RunEvent start(std::in_place_type<TestStart>);
        std::get<TestStart>(start).descriptor = std::move(test.descriptor);
        RUNNER_TRY(emit(start));
        test.descriptor = std::move(std::get<TestStart>(start).descriptor);
        ActiveTest active = launch(id, std::move(test), treat_as_ignored_);
        // A worker sends its record before it ends, so once it has been
        // joined the record is waiting: this thread sleeps once per test
        // (in the join) instead of once in the receive and again in the join.
        active.join();
        // The record goes from the channel straight into the event.
        RunEvent finished(std::in_place_type<TestFinished>);
        TestFinished& result = std::get<TestFinished>(finished);
        channel_.second.recv_into(result.completed);
        finish_active_test(active, result.completed);
        const bool stop = should_stop(options_, result.completed);
        result.next_start_follows = !stop && has_pending();
        RUNNER_TRY(emit(finished));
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

        // The record goes into the event at once: moved once, not three times.
        RunEvent event(std::in_place_type<TestFinished>);
        TestFinished& result = std::get<TestFinished>(event);
        result.completed = std::move(*received);
        received.reset();
        FinishedTest& completed = result.completed;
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
        result.next_result_follows = result_follows;
        RUNNER_TRY(emit(event));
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

IoStatus Run::bench_loop() {
    for (Entry& entry : benches_) {
        RUNNER_TRY(emit(TestStart{entry.second.descriptor}));
        ActiveTest active = launch(entry.first, std::move(entry.second), false);
        FinishedTest completed = channel_.second.recv();
        finish_active_test(active, completed);
        RUNNER_TRY(emit(TestFinished{std::move(completed)}));
    }
    return IoStatus::ok();
}

bool Run::needs_scheduling() const {
    if (options_.retries > 0 || options_.driver_time_limit || settings_.run_deadline) return true;
    for (std::size_t i = next_pending_; i < pending_cases_.size(); ++i) {
        const TestDescriptor& d = pending_cases_[i].descriptor;
        if (d.serial || d.exclusive || effective_timeout(options_, d)) return true;
    }
    return false;
}

// A test of scheduled_loop from its start to its last attempt's record.
struct Scheduled {
    ActiveTest active;
    TestDescriptor descriptor;
    std::optional<TestCase> again;  // a copy to run again, while retries are left
    std::uint32_t retries_left = 0;
    std::vector<TestAttempt> failed_attempts;
    ExecutionMode mode = ExecutionMode::Local;
    std::optional<Duration> limit;
    Clock::time_point started;
    // A test on a thread with a limit: when the engine stops waiting for it.
    std::optional<Clock::time_point> stop_at;
    SharedCapture buffer;
    bool holds_slot = true;  // serial / exclusive bookkeeping applies
};

bool is_ignored_here(bool treat_as_ignored, const TestCase& test) {
    return treat_as_ignored || test.descriptor.ignore || is_bench_kind(test.function);
}

IoResult<bool> Run::scheduled_loop(std::size_t concurrency) {
    const auto now = [this] { return settings_.now ? settings_.now() : Clock::now(); };
    const bool warn_long_running = concurrency > 1;
    const std::chrono::nanoseconds long_limit = to_nanoseconds(settings_.long_running_limit);
    std::optional<Clock::time_point> run_deadline = settings_.run_deadline;
    if (!run_deadline && options_.driver_time_limit) run_deadline = driver_deadline(now(), *options_.driver_time_limit);

    std::map<TestNumber, Scheduled> running;
    std::deque<WatchEntry> watch;
    // A test on a thread ran past its limit: nothing new starts.
    bool stopping = false;

    const auto startable = [&](const TestCase& test) {
        if (is_ignored_here(treat_as_ignored_, test)) return true;
        const TestDescriptor& d = test.descriptor;
        for (const auto& [id, other] : running) {
            if (!other.holds_slot) continue;
            if (other.descriptor.serial || d.serial) return false;
            if (d.exclusive && other.descriptor.exclusive == d.exclusive) return false;
        }
        return true;
    };

    const auto start_attempt = [&](TestNumber id, Scheduled& slot, TestCase test) {
        slot.started = now();
        slot.stop_at.reset();
        LaunchExtras extras;
        extras.timeout = slot.limit;
        if (slot.mode == ExecutionMode::Local) {
            slot.buffer = std::make_shared<CaptureBuffer>();
            extras.buffer = slot.buffer;
            if (slot.limit) slot.stop_at = slot.started + to_nanoseconds(*slot.limit);
        }
        slot.active = launch_test(options_, treat_as_ignored_, id, std::move(test), slot.mode, channel_.first,
                                  settings_, extras);
    };

    // A record of a test stopped by a limit, with its output so far.
    const auto stopped_record = [&](TestNumber id, Scheduled& slot, Duration shown) {
        FinishedTest record;
        record.test_id = id;
        record.descriptor = slot.descriptor;
        record.outcome = timed_out_outcome(shown);
        if (options_.time_limits) record.exec_time = Duration::from_chrono(now() - slot.started);
        if (slot.buffer) record.stdout_bytes = slot.buffer->contents();
        record.failed_attempts = std::move(slot.failed_attempts);
        return record;
    };

    // Every test not started is reported as not run (ignored, with that
    // reason), so the reports list every selected test.
    const auto report_not_run = [&]() -> IoStatus {
        while (has_pending()) {
            Entry entry = take_pending();
            TestDescriptor descriptor = std::move(entry.second.descriptor);
            RUNNER_TRY(emit(TestStart{descriptor}));
            descriptor.ignore = true;
            descriptor.ignore_message = "not run";
            RUNNER_TRY(emit(TestFinished{FinishedTest{entry.first, std::move(descriptor), TestOutcome::ignored(), {}, {}, {}}}));
        }
        return IoStatus::ok();
    };

    while (!running.empty() || (has_pending() && !stopping)) {
        // Start what may start, in order, skipping what must wait.
        while (!stopping && running.size() < concurrency) {
            std::size_t pick = next_pending_;
            while (pick < pending_cases_.size() && !startable(pending_cases_[pick])) ++pick;
            if (pick >= pending_cases_.size()) break;
            Entry entry = take_pending_at(pick);

            const TestNumber id = entry.first;
            Scheduled slot;
            slot.descriptor = entry.second.descriptor;
            slot.holds_slot = !is_ignored_here(treat_as_ignored_, entry.second);
            slot.mode = execution_mode_for(options_, slot.descriptor);
            slot.limit = effective_timeout(options_, slot.descriptor);
            if (slot.holds_slot && options_.retries > 0) {
                slot.retries_left = options_.retries;
                slot.again = entry.second;
            }
            RUNNER_TRY(emit(TestStart{slot.descriptor}));
            Scheduled& placed = running.emplace(id, std::move(slot)).first->second;
            start_attempt(id, placed, std::move(entry.second));
            if (warn_long_running) watch.push_back(WatchEntry{id, placed.descriptor, placed.started + long_limit});
        }
        if (running.empty()) break;

        // Sleep until a record comes or the next moment something is due.
        std::optional<Clock::time_point> wake = run_deadline;
        const auto earlier = [&wake](Clock::time_point t) {
            if (!wake || t < *wake) wake = t;
        };
        if (!watch.empty()) earlier(watch.front().deadline);
        for (const auto& [id, slot] : running) {
            if (slot.stop_at) earlier(*slot.stop_at);
        }
        std::optional<FinishedTest> received;
        if (wake) {
            received = channel_.second.recv_timeout(std::max(*wake - now(), Clock::duration::zero()));
        } else {
            received = channel_.second.recv();
        }
        const Clock::time_point at = now();

        while (!watch.empty() && watch.front().deadline <= at) {
            WatchEntry expired = std::move(watch.front());
            watch.pop_front();
            if (running.count(expired.test_id) != 0) {
                RUNNER_TRY(emit(TestTimeout{std::move(expired.descriptor), settings_.long_running_limit}));
            }
        }

        if (received) {
            FinishedTest completed = std::move(*received);
            auto it = running.find(completed.test_id);
            // A record of a test already reported (stopped by its limit) is
            // dropped.
            if (it == running.end()) continue;
            Scheduled& slot = it->second;
            finish_active_test(slot.active, completed);
            if (completed.outcome.is_failure() && slot.retries_left > 0 && slot.again && !stopping) {
                --slot.retries_left;
                slot.failed_attempts.push_back(
                    TestAttempt{std::move(completed.outcome), completed.exec_time, std::move(completed.stdout_bytes)});
                start_attempt(completed.test_id, slot, *slot.again);
                continue;
            }
            completed.failed_attempts = std::move(slot.failed_attempts);
            running.erase(it);
            const bool stop = should_stop(options_, completed);
            RUNNER_TRY(emit(TestFinished{std::move(completed)}));
            if (stop) return true;
            continue;
        }

        if (run_deadline && at >= *run_deadline) {
            // The run's own time is up: report what runs as timed out and
            // the rest as not run; the workers are left behind.
            for (auto& [id, slot] : running) {
                RUNNER_TRY(emit(TestFinished{stopped_record(id, slot, Duration::from_chrono(at - slot.started))}));
            }
            running.clear();
            RUNNER_TRY(report_not_run());
            return true;
        }

        for (auto it = running.begin(); it != running.end();) {
            Scheduled& slot = it->second;
            if (!slot.stop_at || *slot.stop_at > at) {
                ++it;
                continue;
            }
            slot.stop_at.reset();
            // Under --recover this process is a supervised worker: its
            // parent ends it when a test passes its limit, and reruns the
            // tests beside that one.
            if (options_.recover ||
                (settings_.thread_timed_out && settings_.thread_timed_out(slot.descriptor, *slot.limit))) {
                ++it;
                continue;
            }
            // A thread cannot be stopped: report the test and let no other
            // start; its worker is left behind, still counted as running.
            stopping = true;
            RUNNER_TRY(emit(TestFinished{stopped_record(it->first, slot, *slot.limit)}));
            it = running.erase(it);
        }
    }
    if (!stopping) return false;
    RUNNER_TRY(report_not_run());
    return true;
}

}  // namespace

ExecutionMode execution_mode(const RunOptions& options) {
    return options.failures_abort && !options.force_run_in_process ? ExecutionMode::ChildProcess
                                                                   : ExecutionMode::Local;
}

ExecutionMode execution_mode_for(const RunOptions& options, const TestDescriptor& descriptor) {
    if (descriptor.expected_ending.kind != ProcessEnding::Kind::None) return ExecutionMode::ChildProcess;
    if (options.force_run_in_process) return ExecutionMode::Local;
    if (options.failures_abort || options.isolate || descriptor.isolated) return ExecutionMode::ChildProcess;
    return ExecutionMode::Local;
}

std::chrono::steady_clock::time_point driver_deadline(std::chrono::steady_clock::time_point start, Duration limit) {
    const std::chrono::nanoseconds whole = to_nanoseconds(limit);
    const std::chrono::nanoseconds margin = std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), whole / 20);
    return start + std::max(whole - margin, std::chrono::nanoseconds::zero());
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
        (void)sender.send(FinishedTest{test_id, std::move(test.descriptor), TestOutcome::ignored(), {}, {}, {}});
        return {};
    }
    if (is_bench_kind(test.function)) {
        const platform::WriteSignalHoldPause pause;
        const RunningTest running(std::string(test.descriptor.name.text()));
        run_bench(test_id, test.descriptor, test.function, sender, capture);
        return {};
    }
    if (is_owned_kind(test.function) && mode == ExecutionMode::ChildProcess && options.failures_abort) {
        fail_static("Cannot run dynamic test fn out-of-process");
    }

    // One block shared with the worker, its only allocation on the way (a
    // static name is not copied; the worker takes no memory of its own): the
    // item waits in a slot that the worker runs it from and empties when
    // done (so that it can be taken back when no thread could be made), and
    // the worker leaves its ending for the join.
    auto shared = std::make_shared<LaunchedTest>();
    LaunchedTest& launched = *shared;
    if (test.descriptor.name.has_static_text()) {
        launched.name = test.descriptor.name.text();
    } else {
        launched.owned_name = std::string(test.descriptor.name.text());
        launched.name = launched.owned_name;
    }
    SharedCapture buffer = extras.buffer;
    if (!buffer) buffer = SharedCapture(shared, &launched.buffer);
    WorkItem& item = launched.slot.emplace(sender);
    item.test_id = test_id;
    item.descriptor = std::move(test.descriptor);
    item.function = std::move(test.function);
    item.capture = capture;
    item.time_limits = options.time_limits;
    item.bench_mode = options.bench;
    item.mode = mode;
    item.timeout = extras.timeout;
    item.buffer = std::move(buffer);
    item.measure_time = options.measure_times;
    launched.after_report = settings.after_report;

    // The test counts as running (running_tests.hpp) from its launch here to
    // the end of its worker's work: an exit while it runs is a failure, and
    // the process is ended without its exit work while any worker is left.
    launched.running.emplace(RunningTest::LastingName{launched.name});

    platform::Result<platform::Thread> thread = platform::Thread();
    if (settings.start_thread) {
        thread = settings.start_thread(std::string(launched.name), [shared] { run_launched(*shared); });
    } else {
        // A thread started by code running under the thread-start hook takes
        // the starter's capture buffer (worker_thread.hpp).
        if (thread_start_hook_installed()) launched.inherited = current_capture();
        launched.start.run = &run_on_test_thread;
        launched.start.context = &launched;
        launched.self = shared;  // the worker's reference, taken at its start
        thread = platform::start_test_thread(platform::default_thread_stack_size(), launched.start);
        if (!thread.is_ok()) {
            launched.self.reset();
            launched.inherited.reset();
        }
    }
    if (!thread.is_ok()) {
        if (thread.error().kind != platform::ErrorKind::WouldBlock || !launched.slot.has_value()) {
            fail("failed to spawn thread to run test: " + thread.error().message);
        }
        // No thread can be made right now: run the test here instead (it is
        // still registered as running until this returns), as on a thread
        // of its own: without this thread's write-signal hold.
        const platform::WriteSignalHoldPause pause;
        WorkItem taken = std::move(*launched.slot);
        launched.slot.reset();
        run_work_item(taken, nullptr, launched.after_report);
        launched.running.reset();
        return {};
    }
    ActiveTest active;
    active.thread_ = std::move(thread).value();
    active.state_ = std::shared_ptr<ActiveTest::WorkerState>(shared, &launched.state);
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

IoStatus execute_tests(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit,
                       const EngineSettings& settings) {
    Run run(options, emit, settings);
    return run.execute(std::move(tests));
}

}  // namespace runner
