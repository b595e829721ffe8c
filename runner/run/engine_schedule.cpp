#include "run/engine.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "cli/concurrency.hpp"
#include "cli/joined.hpp"
#include "model/model.hpp"
#include "platform/write_signals.hpp"
#include "run/bench_run.hpp"
#include "run/running_tests.hpp"
#include "run/run_list.hpp"
#include "run/timeout.hpp"

namespace runner {

namespace engine_run {

namespace {

struct WatchEntry {
    TestNumber test_id;
    TestDescriptor descriptor;
    Clock::time_point deadline;
};

}  // namespace

IoStatus Run::execute(std::vector<TestCase> tests) {
    RunList list;
    RUNNER_TRY(list_run(options_, std::move(tests), emit_, list));
    pending_cases_ = std::move(list.tests);
    pending_ids_ = std::move(list.ids);
    benches_ = std::move(list.benches);

    // A thread count of 0 cannot come from the command line; treat it as 1
    // rather than never starting anything. TEST_THREADS (read by the default)
    // is consulted only when the option is absent: a malformed value must
    // not stop a run that does not need it.
    const std::size_t threads = options_.test_threads ? *options_.test_threads : default_thread_count();
    const std::size_t concurrency = std::max<std::size_t>(threads, 1);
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

IoStatus Run::emit_start(const TestDescriptor& descriptor) { return emit(TestStart{descriptor}); }

IoStatus Run::emit_finished(FinishedTest&& record) { return emit(TestFinished{std::move(record)}); }

Entry Run::take_pending_at(std::size_t index) {
    Entry entry{pending_ids_[index], std::move(pending_cases_[index])};
    pending_cases_.erase(pending_cases_.begin() + static_cast<std::ptrdiff_t>(index));
    pending_ids_.erase(pending_ids_.begin() + static_cast<std::ptrdiff_t>(index));
    return entry;
}

IoStatus Run::bench_loop() {
    for (Entry& entry : benches_) {
        RUNNER_TRY(emit_start(entry.second.descriptor));
        ActiveTest active = launch(entry.first, std::move(entry.second), false);
        FinishedTest completed = channel_.second.recv();
        finish_active_test(active, completed);
        RUNNER_TRY(emit_finished(std::move(completed)));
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

namespace {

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

}  // namespace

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
            RUNNER_TRY(emit_start(descriptor));
            descriptor.ignore = true;
            descriptor.ignore_message = "not run";
            RUNNER_TRY(emit_finished(FinishedTest{entry.first, std::move(descriptor), TestOutcome::ignored(), {}, {}, {}}));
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
            RUNNER_TRY(emit_start(slot.descriptor));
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
            RUNNER_TRY(emit_finished(std::move(completed)));
            if (stop) return true;
            continue;
        }

        if (run_deadline && at >= *run_deadline) {
            // The run's own time is up: report what runs as timed out and
            // the rest as not run; the workers are left behind.
            for (auto& [id, slot] : running) {
                RUNNER_TRY(emit_finished(stopped_record(id, slot, Duration::from_chrono(at - slot.started))));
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
            RUNNER_TRY(emit_finished(stopped_record(it->first, slot, *slot.limit)));
            it = running.erase(it);
        }
    }
    if (!stopping) return false;
    RUNNER_TRY(report_not_run());
    return true;
}

void send_ignored(TestNumber test_id, TestDescriptor&& descriptor, const CompletionSender& sender) {
    (void)sender.send(FinishedTest{test_id, std::move(descriptor), TestOutcome::ignored(), {}, {}, {}});
}

void run_bench_in_place(TestNumber test_id, const TestCase& test, const CompletionSender& sender, bool capture) {
    const platform::WriteSignalHoldPause pause;
    const RunningTest running(std::string(test.descriptor.name.text()));
    run_bench(test_id, test.descriptor, test.function, sender, capture);
}

void fail_thread_start(const platform::Error& error) {
    fail(joined({"failed to spawn thread to run test: ", error.message}));
}

}  // namespace engine_run

ExecutionMode execution_mode(const RunOptions& options) {
    return options.failures_abort && !options.force_run_in_process ? ExecutionMode::ChildProcess
                                                                   : ExecutionMode::Local;
}

std::chrono::steady_clock::time_point driver_deadline(std::chrono::steady_clock::time_point start, Duration limit) {
    const std::chrono::nanoseconds whole = to_nanoseconds(limit);
    const std::chrono::nanoseconds margin = std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), whole / 20);
    return start + std::max(whole - margin, std::chrono::nanoseconds::zero());
}

IoStatus execute_tests(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit,
                       const EngineSettings& settings) {
    engine_run::Run run(options, emit, settings);
    return run.execute(std::move(tests));
}

}  // namespace runner
