/*
 * Runs execute_tests and its helpers through gtest. Each test builds TestCase values with
 * make_test or make_bench, runs them under chosen RunOptions and EngineSettings, and compares the
 * RunEvent stream a Recorder collected as strings made by describe. Gate, FakeClock and
 * ThreadWatch fix the timing: a Gate holds a body until the main thread has emitted a given event,
 * FakeClock replaces settings.now so a long-running deadline falls at a chosen event, and
 * ThreadWatch wraps the thread starter so workers left behind by an early end can be awaited
 * before the test returns. Parameterised suites repeat checks with one thread and several, so the
 * serial, parallel and scheduling loops each get covered.
 */
#include "run/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "model/model.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/system.hpp"
#include "platform/testing/platform_testing.hpp"
#include "platform/write_signals.hpp"
#include "runner/bench.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"
#include "run/thread.hpp"
#include "run/timeout.hpp"
#include "run/worker_thread.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;

// A one-shot signal between threads. Waits are bounded so that a broken
// engine fails the test instead of hanging it.
class Gate {
public:
    // The flag is set under the mutex so a waiter that has just tested the predicate cannot miss
    // the change and sleep on. Notification comes after the lock is released, so woken waiters can
    // take the mutex at once. notify_all wakes every waiter.
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Returns true once the gate is open, at once if it opened before the call, and false when the
    // limit (10 s by default) passes first. The predicate form of wait_for also absorbs spurious
    // wakeups. Callers turn false into a failure result rather than hanging the suite.
    bool wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // One-shot: nothing resets it, so a Gate serves a single hand-off and each case makes a fresh
    // one.
    bool open_ = false;
};

// Gives the names used inside describe's TestFinished text. "?" is returned only for a value that
// matches none of the listed enumerators.
const char* kind_name(TestOutcome::Kind kind) {
    switch (kind) {
        case TestOutcome::Kind::Ok: return "Ok";
        case TestOutcome::Kind::Failed: return "Failed";
        case TestOutcome::Kind::FailedMessage: return "FailedMessage";
        case TestOutcome::Kind::Ignored: return "Ignored";
        case TestOutcome::Kind::Bench: return "Bench";
        case TestOutcome::Kind::TimeLimitFailed: return "TimeLimitFailed";
    }
    return "?";
}

// Makes each event a short string so whole sequences can be compared with EXPECT_EQ. The get_if
// checks run in turn, and an event that matches none of them is read as TestFinished.
std::string describe(const RunEvent& event) {
    if (const auto* e = std::get_if<FilteredOut>(&event)) return "FilteredOut(" + std::to_string(e->count) + ")";
    if (const auto* e = std::get_if<RunStart>(&event)) {
        std::string text = "RunStart(" + std::to_string(e->test_count);
        // The seed is appended only when the run was shuffled. For example, shuffle_seed 0 over
        // three tests gives "RunStart(3, seed 0)", as the shuffle test expects.
        if (e->shuffle_seed) text += ", seed " + std::to_string(*e->shuffle_seed);
        return text + ")";
    }
    if (const auto* e = std::get_if<TestStart>(&event)) return "TestStart(" + std::string(e->descriptor.name.text()) + ")";
    if (const auto* e = std::get_if<TestTimeout>(&event)) {
        return "TestTimeout(" + std::string(e->descriptor.name.text()) + ")";
    }
    const auto& f = std::get<TestFinished>(event).completed;
    // For example, a failed test named b gives "TestFinished(b, Failed)". The kind comes from
    // kind_name.
    return "TestFinished(" + std::string(f.descriptor.name.text()) + ", " + kind_name(f.outcome.kind) + ")";
}

// Records every event; checks that all of them come from the calling thread.
struct Recorder {
    // Described events in emit order. This is the list most tests compare whole.
    std::vector<std::string> events;
    // Copies of every record, in report order, searched by name in result().
    std::vector<FinishedTest> finished;
    // Descriptors from TestStart events. Used to check start order and how often a test was
    // started.
    std::vector<TestDescriptor> started;
    // Captured when the Recorder is built, so it must be built on the thread that calls
    // execute_tests.
    std::thread::id caller = std::this_thread::get_id();
    // Set by emit when any event arrives on a thread other than caller. It is never cleared.
    bool foreign_thread = false;
    // Optional reaction to an event (open a gate, fail a write).
    std::function<IoStatus(const RunEvent&)> react;

    // The returned function captures this, so the Recorder must outlive the run and must not be
    // moved once emit() has been called.
    EmitFn emit() {
        return [this](const RunEvent& event) -> IoStatus {
            // Checks the thread first, so even an event whose write react then fails is covered.
            if (std::this_thread::get_id() != caller) foreign_thread = true;
            // The event is recorded before react runs. So when react returns an error, that event
            // is still the last entry, which the emit-error tests rely on.
            events.push_back(describe(event));
            if (const auto* f = std::get_if<TestFinished>(&event)) finished.push_back(f->completed);
            if (const auto* s = std::get_if<TestStart>(&event)) started.push_back(s->descriptor);
            // Whatever react returns goes back to the engine as the write's status. This is how a
            // test makes a report write fail.
            return react ? react(event) : IoStatus::ok();
        };
    }
    // Returns the first record with that name. When there is none, it adds a gtest failure and
    // hands back a static empty record, so the caller's later field checks still run without
    // touching a dangling reference.
    const FinishedTest& result(std::string_view name) const {
        for (const FinishedTest& f : finished) {
            if (f.descriptor.name.text() == name) return f;
        }
        ADD_FAILURE() << "no result for " << name;
        static const FinishedTest none;
        return none;
    }
};

// Compares with the same text describe produces, e.g. is_event(event, "TestTimeout(b)").
bool is_event(const RunEvent& event, std::string_view described) { return describe(event) == described; }

// Builds a unit test around a std::function body. The name is taken as static_name, so callers
// pass string literals or rename afterwards. ignore marks the descriptor only; reporting such a
// test as ignored is the engine's work.
TestCase make_test(const char* name, std::function<TestResult()> body, bool ignore = false) {
    TestCase test;
    test.descriptor.name = CaseName::static_name(name);
    test.descriptor.ignore = ignore;
    test.descriptor.source_path = "runner\\engine_test";
    test.descriptor.kind = TestKind::Unit;
    // An OwnedTest body cannot be sent to a child process; OwnedFunctionsCannotRunInAChildProcess
    // checks that a run needing one is fatal.
    test.function = OwnedTest{std::move(body)};
    return test;
}

// Builds a benchmark with kind Unit. It counts as a benchmark through its OwnedBench function,
// which the engine tests with is_bench_kind, and not through its kind.
TestCase make_bench(const char* name, std::function<TestResult(BenchContext&)> body) {
    TestCase test;
    test.descriptor.name = CaseName::static_name(name);
    test.descriptor.kind = TestKind::Unit;
    test.function = OwnedBench{std::move(body)};
    return test;
}

// A body that returns success at once.
std::function<TestResult()> passes() {
    return [] { return TestResult::success(); };
}
// fail does not return, so this lambda needs no return statement. The engine reports the test with
// outcome kind Failed, as the fail-fast and retry tests expect.
std::function<TestResult()> fails(std::string message) {
    return [message]() -> TestResult { fail(message); };
}

// Setting test_threads keeps execute from calling default_thread_count, so TEST_THREADS in the
// environment has no effect on these tests.
RunOptions with_threads(std::size_t threads) {
    RunOptions options;
    options.test_threads = threads;
    return options;
}

// Counts the worker threads the engine makes, and tells when all of them
// have ended (workers left running after an early end included).
struct ThreadWatch {
    // Shared pointers, so starter lambdas and worker threads left running after the ThreadWatch is
    // gone still count into live memory.
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    // Goes up before a worker starts and down on the worker once its body has returned. It reaches
    // zero only when every thread this starter made has finished its body.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);

    // Counts each request and wraps the body so the worker decrements running after it. Threads
    // are still made by start_worker_thread, so tests see the engine's usual worker behaviour.
    ThreadStarter starter() const {
        return [started = started, running = running](std::string name, std::function<void()> body) {
            ++*started;
            ++*running;
            return start_worker_thread(std::move(name), [body = std::move(body), running] {
                body();
                --*running;
            });
        };
    }
    // Polls every 5 ms, up to 2000 times, which bounds the wait to about 10 s. Returns whether all
    // workers ended, so a hung worker fails the test instead of stalling it.
    bool wait_all_ended() const {
        for (int i = 0; i < 2000 && running->load() != 0; ++i) std::this_thread::sleep_for(5ms);
        return running->load() == 0;
    }
};

// ---------------------------------------------------------------------------
// Event sequences
// ---------------------------------------------------------------------------

// A monotonic clock that moves only when a test moves it. Thread-safe, so a
// test body may move it too.
struct FakeClock {
    // Shared between copies, so a copy captured by a test body advances the same clock the engine
    // reads through fn().
    std::shared_ptr<std::atomic<std::int64_t>> offset_ns = std::make_shared<std::atomic<std::int64_t>>(0);
    // Fixed at construction. fn() returns base plus offset, so time starts at construction and
    // moves only through advance.
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();

    // Captures the shared offset and the base by value. The function stays valid after the
    // FakeClock itself is gone.
    MonotonicClockFn fn() const {
        return [offset = offset_ns, base = base] { return base + std::chrono::nanoseconds(offset->load()); };
    }
    // Converts the Duration to nanoseconds and adds it. For example, Duration{60, 0} adds
    // 60'000'000'000 and Duration::from_millis(50) adds 50'000'000.
    void advance(Duration d) const {
        *offset_ns += static_cast<std::int64_t>(d.secs) * 1'000'000'000 + static_cast<std::int64_t>(d.nanos);
    }
};

// a and b start on the two threads at fake time 0, and b's long-running deadline is 60 s later. a
// finishes, c takes its slot and finishes. Only reacting to c's result moves the clock 60 s, so
// b's warning cannot come before c's result. b waits for that warning, so b's result comes last.
TEST(EngineParallel, ALongRunningTestIsWarnedOnceBetweenTheOtherResults) {
    // Three tests a, b, c on two threads; b outlives the long-running limit.
    // Time passes only when c has finished, so the order is fixed.
    const Duration limit{60, 0};
    FakeClock clock;
    // Held in a shared pointer because b's body copies it into its worker, which may outlive this
    // frame's locals.
    auto release_b = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("a", passes()));
    tests.push_back(make_test("b", [release_b] {
        // b ends only after the engine has warned about it.
        return release_b->wait() ? TestResult::success() : TestResult::failure("never warned");
    }));
    tests.push_back(make_test("c", passes()));

    Recorder recorder;
    // Runs on the main thread inside emit. Advancing the clock or opening the gate here ties them
    // to the exact point in the report.
    recorder.react = [&](const RunEvent& event) {
        if (is_event(event, "TestFinished(c, Ok)")) clock.advance(limit);
        if (is_event(event, "TestTimeout(b)")) release_b->open();
        return IoStatus::ok();
    };
    EngineSettings settings;
    settings.long_running_limit = limit;
    settings.now = clock.fn();

    ASSERT_TRUE(execute_tests(with_threads(2), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"FilteredOut(0)", "RunStart(3)", "TestStart(a)", "TestStart(b)",
                                        "TestFinished(a, Ok)", "TestStart(c)", "TestFinished(c, Ok)",
                                        "TestTimeout(b)", "TestFinished(b, Ok)"}));
    // Every event, warnings included, came from the thread that called execute_tests.
    EXPECT_FALSE(recorder.foreign_thread);
}

// On the real clock with a 50 ms limit and a single test that sends nothing until it is warned.
// The main thread must wake on its own time, not on a record. The elapsed check confirms the
// warning waited for the limit.
TEST(EngineParallel, TheMainThreadWakesAtTheDeadlineOnTheRealClock) {
    auto release = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("slow", [release] {
        return release->wait() ? TestResult::success() : TestResult::failure("never warned");
    }));
    Recorder recorder;
    std::optional<Duration> reported_limit;
    recorder.react = [&](const RunEvent& event) {
        if (is_event(event, "TestTimeout(slow)")) {
            reported_limit = std::get<TestTimeout>(event).limit;
            release->open();
        }
        return IoStatus::ok();
    };
    EngineSettings settings;
    // Limit shortened to 50 ms so the test finishes quickly.
    settings.long_running_limit = Duration::from_millis(50);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(execute_tests(with_threads(2), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"FilteredOut(0)", "RunStart(1)", "TestStart(slow)", "TestTimeout(slow)",
                                        "TestFinished(slow, Ok)"}));
    // The event names the limit in force, so the report can say it.
    EXPECT_EQ(reported_limit, Duration::from_millis(50));
}

// The body advances the shared fake clock past the limit just before it returns. When the main
// thread wakes with the record, now() is already beyond the deadline, and the test checks that
// exactly one warning is emitted before the result.
TEST(EngineParallel, ATimeoutFoundWithTheRecordComesBeforeTheResult) {
    // The test's record arrives in the same wake-up that finds its deadline
    // passed: the warning still comes first, and only once.
    const Duration limit{60, 0};
    FakeClock clock;
    std::vector<TestCase> tests;
    // The clock is captured by value; the copy shares offset_ns with the engine's clock function.
    tests.push_back(make_test("late", [clock, limit] {
        clock.advance(limit);
        return TestResult::success();
    }));
    EngineSettings settings;
    settings.long_running_limit = limit;
    settings.now = clock.fn();
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(2), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)", "RunStart(1)", "TestStart(late)",
                                                         "TestTimeout(late)", "TestFinished(late, Ok)"}));
}

// One thread: "slow" sleeps 60 ms against a 10 ms limit and still gets no TestTimeout, and the
// tests start in registration order. In the scheduling loop, warnings are also given only when
// concurrency is above one.
TEST(EngineSerial, OneThreadRunsTestsInOrderWithoutLongRunningWarnings) {
    std::vector<TestCase> tests;
    std::vector<std::string> ran;
    std::mutex ran_mutex;
    // Each closure records its name under the mutex because bodies run on worker threads. ran and
    // ran_mutex are captured by reference, so every body must have finished before they go out of
    // scope.
    auto note = [&](const char* name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(ran_mutex);
            ran.emplace_back(name);
            if (std::string_view(name) == "slow") std::this_thread::sleep_for(60ms);
            return TestResult::success();
        };
    };
    tests.push_back(make_test("first", note("first")));
    tests.push_back(make_test("slow", note("slow")));
    tests.push_back(make_test("last", note("last")));

    Recorder recorder;
    EngineSettings settings;
    settings.long_running_limit = Duration::from_millis(10);
    ASSERT_TRUE(execute_tests(with_threads(1), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)", "RunStart(3)", "TestStart(first)",
                                                         "TestFinished(first, Ok)", "TestStart(slow)",
                                                         "TestFinished(slow, Ok)", "TestStart(last)",
                                                         "TestFinished(last, Ok)"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "slow", "last"}));
}

// A serial result says when the next test's start follows it at once (a
// report may write both together); nothing else does: not the last result,
// not one that stops the run, not a result of several threads or of the
// scheduling loop, where the next start may be a while away.
TEST(EngineSerial, AResultSaysWhenTheNextStartFollowsAtOnce) {
    // Each case gives the thread count, whether fail-fast is on, whether one retry forces the
    // scheduling loop, and the expected "name=flag" strings after sorting.
    struct Case {
        const char* what;
        std::size_t threads;
        bool fail_fast;
        bool with_retries;
        std::vector<std::string> flags;  // name=follows, in result order
    };
    // One thread: a, b and the ignored c are each followed at once by a start, and d is last, so
    // only d says 0. With fail-fast, b ends the run and says 0. retries = 1 sends the run through
    // the scheduling loop (needs_scheduling), where every flag is 0.
    const Case cases[] = {
        {"one thread", 1, false, false, {"a=1", "b=1", "c=1", "d=0"}},
        {"fail-fast stops at the failure", 1, true, false, {"a=1", "b=0"}},
        {"several threads", 2, false, false, {"a=0", "b=0", "c=0", "d=0"}},
        {"the scheduling loop", 1, false, true, {"a=0", "b=0", "c=0", "d=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestCase> tests;
        tests.push_back(make_test("a", passes()));
        tests.push_back(make_test("b", fails("b fails")));
        tests.push_back(make_test("c", passes(), /*ignore=*/true));
        tests.push_back(make_test("d", passes()));
        RunOptions options = with_threads(c.threads);
        options.fail_fast = c.fail_fast;
        if (c.with_retries) options.retries = 1;
        // The emit function may be called while other tests are running, so the shared list is
        // guarded.
        std::mutex flags_mutex;
        std::vector<std::string> flags;
        const EmitFn emit = [&](const RunEvent& event) {
            if (const auto* f = std::get_if<TestFinished>(&event)) {
                std::lock_guard<std::mutex> lock(flags_mutex);
                flags.push_back(std::string(f->completed.descriptor.name.text()) + "=" +
                                (f->next_start_follows ? "1" : "0"));
            }
            return IoStatus::ok();
        };
        // The default EngineSettings is used here.
        ASSERT_TRUE(execute_tests(options, std::move(tests), emit).is_ok());
        std::sort(flags.begin(), flags.end());  // several threads finish in any order
        EXPECT_EQ(flags, c.flags);
    }
}

// Tests that have all finished by the time the main thread looks are
// reported one right after the other, each but the last saying so; nothing
// starts in between. (The starter runs each test before it returns, so every
// record is in before the first is taken.)
TEST(EngineParallel, ResultsAlreadyInAreReportedTogether) {
    struct Case {
        const char* what;
        bool fail_fast;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"all pass",
         false,
         {"start a", "start b", "start c", "a follows=1", "b follows=1", "c follows=0", "start d", "d follows=0"}},
        {"fail-fast stops at b", true, {"start a", "start b", "start c", "a follows=1", "b follows=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestCase> tests;
        tests.push_back(make_test("a", passes()));
        tests.push_back(make_test("b", fails("b fails")));
        tests.push_back(make_test("c", passes()));
        tests.push_back(make_test("d", passes()));
        RunOptions options = with_threads(3);
        options.fail_fast = c.fail_fast;
        EngineSettings settings;
        // This starter runs each body to the end before returning and gives back an empty handle.
        // With three slots, the records of a, b and c are all in the channel before the main
        // thread takes the first, so the three results come back to back and d starts only
        // afterwards.
        settings.start_thread = [](std::string, std::function<void()> body) -> platform::Result<platform::Thread> {
            body();
            return platform::Thread{};
        };
        std::vector<std::string> events;
        const EmitFn emit = [&](const RunEvent& event) {
            if (const auto* s = std::get_if<TestStart>(&event)) {
                events.push_back("start " + std::string(s->descriptor.name.text()));
            } else if (const auto* f = std::get_if<TestFinished>(&event)) {
                events.push_back(std::string(f->completed.descriptor.name.text()) +
                                 " follows=" + (f->next_result_follows ? "1" : "0"));
                // Checked for every result in both cases: in the parallel loop next_start_follows
                // stays false even when results are grouped.
                EXPECT_FALSE(f->next_start_follows);
            }
            return IoStatus::ok();
        };
        ASSERT_TRUE(execute_tests(options, std::move(tests), emit, settings).is_ok());
        EXPECT_EQ(events, c.events);
    }
}

// Ten tests on three threads. Each body raises a shared counter, keeps its peak, sleeps 2 ms so
// bodies can overlap, and lowers the counter. The peak may never exceed three.
TEST(EngineParallel, NeverRunsMoreTestsAtOnceThanTheConcurrency) {
    auto running = std::make_shared<std::atomic<int>>(0);
    auto peak = std::make_shared<std::atomic<int>>(0);
    std::vector<TestCase> tests;
    static const char* const kNames[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};
    for (const char* name : kNames) {
        tests.push_back(make_test(name, [running, peak] {
            const int now = ++*running;
            int seen = peak->load();
            // compare_exchange_weak reloads seen when it fails, so the loop ends once the peak is
            // at least now. It also retries after spurious failures.
            while (now > seen && !peak->compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --*running;
            return TestResult::success();
        }));
    }
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(3), std::move(tests), recorder.emit()).is_ok());
    EXPECT_EQ(recorder.finished.size(), 10u);
    EXPECT_LE(peak->load(), 3);
    // Only a lower bound of one: overlap is likely but not guaranteed, so the test does not
    // require more.
    EXPECT_GE(peak->load(), 1);
    // Every test number is reported exactly once.
    std::vector<bool> seen(10, false);
    for (const FinishedTest& f : recorder.finished) {
        ASSERT_LT(f.test_id, 10u);
        EXPECT_FALSE(seen[f.test_id]);
        seen[f.test_id] = true;
    }
}

// The filter "keep" drops "drop", giving FilteredOut(1). Numbers are assigned after selection, so
// keep_two gets 1, not its registration index 2. Started names come out in Aligned form with no
// padding.
TEST(Engine, SelectionNumberingAndNamesAreSettledBeforeTheRun) {
    std::vector<TestCase> tests;
    tests.push_back(make_test("keep_one", passes()));
    tests.push_back(make_test("drop", passes()));
    tests.push_back(make_test("keep_two", passes()));
    RunOptions options = with_threads(1);
    options.filters = {"keep"};
    Recorder recorder;
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit()).is_ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(1)", "RunStart(2)", "TestStart(keep_one)",
                                                         "TestFinished(keep_one, Ok)", "TestStart(keep_two)",
                                                         "TestFinished(keep_two, Ok)"}));
    ASSERT_EQ(recorder.finished.size(), 2u);
    EXPECT_EQ(recorder.finished[0].test_id, 0u);
    EXPECT_EQ(recorder.finished[1].test_id, 1u);
    for (const TestDescriptor& d : recorder.started) {
        EXPECT_EQ(d.name.form(), CaseName::Form::Aligned);
        EXPECT_EQ(d.name.padding(), NameAlign::None);
    }
}

// TEST_THREADS is set to a value that cannot be parsed. With the thread count given, a run on one
// or on two threads must finish without a failure, since the variable is read only when the option
// is absent. The previous value, or its absence, is restored afterwards.
TEST(Engine, AMalformedThreadVariableIsNotReadWhenTheOptionIsGiven) {
    const std::optional<std::string> saved = platform::get_env("TEST_THREADS");
    platform::set_env("TEST_THREADS", "lots");
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
        Recorder recorder;
        // catch_failure collects a failure raised anywhere in the run, so a fatal error from
        // reading the variable would show up as a value here.
        const std::optional<FailurePayload> failure = catch_failure([&] {
            std::vector<TestCase> tests;
            tests.push_back(make_test("a", passes()));
            EXPECT_TRUE(execute_tests(with_threads(threads), std::move(tests), recorder.emit()).is_ok());
        });
        EXPECT_FALSE(failure.has_value()) << threads;
        EXPECT_EQ(recorder.finished.size(), 1u) << threads;
    }
    if (saved) {
        platform::set_env("TEST_THREADS", *saved);
    } else {
        platform::unset_env("TEST_THREADS");
    }
}

// Even with no tests, the run emits FilteredOut(0) and RunStart(0), and nothing else.
TEST(Engine, ANoTestRunStillAnnouncesItself) {
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(4), {}, recorder.emit()).is_ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)", "RunStart(0)"}));
}

// On one thread each start is followed at once by its result, so events 2, 4 and 6 are the starts.
// The expected order is the one seed 0 produces for these three names. The ids still follow
// registration, so stdin_body_accepted keeps id 2 though it ran second.
TEST(Engine, ASeedShufflesTheStartOrder) {
    std::vector<TestCase> tests;
    tests.push_back(make_test("message_file_body_accepted", passes()));
    tests.push_back(make_test("positional_mangled_body_rejected", passes()));
    tests.push_back(make_test("stdin_body_accepted", passes()));
    RunOptions options = with_threads(1);
    options.shuffle_seed = 0;
    Recorder recorder;
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit()).is_ok());
    ASSERT_EQ(recorder.events.size(), 8u);
    EXPECT_EQ(recorder.events[1], "RunStart(3, seed 0)");
    EXPECT_EQ(recorder.events[2], "TestStart(message_file_body_accepted)");
    EXPECT_EQ(recorder.events[4], "TestStart(stdin_body_accepted)");
    EXPECT_EQ(recorder.events[6], "TestStart(positional_mangled_body_rejected)");
    // Numbers stay those of registration, whatever the start order.
    EXPECT_EQ(recorder.result("stdin_body_accepted").test_id, 2u);
}

// ---------------------------------------------------------------------------
// Ignored tests and benchmarks
// ---------------------------------------------------------------------------

class EngineBothLoops : public ::testing::TestWithParam<std::size_t> {};

// Runs on one thread (serial loop) and on two (parallel loop). The ignored test's body is never
// called and gets no thread; watch.started is 1. Its record has no exec_time even though time
// limits are on, and empty output. It is still reported at its own place, so its start is the
// third event.
TEST_P(EngineBothLoops, IgnoredTestsAreReportedWithoutAThreadOrACall) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    std::vector<TestCase> tests;
    tests.push_back(make_test(
        "skipped",
        [called] {
            *called = true;
            return TestResult::success();
        },
        true));
    tests.push_back(make_test("runs", passes()));
    RunOptions options = with_threads(GetParam());
    // With time_limits set, a test that runs gets an exec_time; "runs" has one below, which makes
    // the empty one of the ignored test meaningful.
    options.time_limits = TimeLimits{};  // even a timed run gives an ignored test no time
    ThreadWatch watch;
    EngineSettings settings;
    settings.start_thread = watch.starter();
    Recorder recorder;
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit(), settings).is_ok());

    EXPECT_FALSE(called->load());
    EXPECT_EQ(watch.started->load(), 1);  // only "runs" got a thread
    const FinishedTest& skipped = recorder.result("skipped");
    EXPECT_EQ(skipped.outcome.kind, TestOutcome::Kind::Ignored);
    EXPECT_FALSE(skipped.exec_time.has_value());
    EXPECT_EQ(skipped.stdout_bytes, "");
    EXPECT_TRUE(recorder.result("runs").exec_time.has_value());
    EXPECT_EQ(recorder.events[2], "TestStart(skipped)");
}

// fail-fast. On two threads "two" is still blocked on the gate when "one" fails, so the run ends
// with two started and only one reported. On one thread the gate opens beforehand, but the run
// stops before "two" starts. "three" is never called either way.
TEST_P(EngineBothLoops, FailFastStopsAfterTheFirstFailure) {
    auto release = std::make_shared<Gate>();
    auto third_called = std::make_shared<std::atomic<bool>>(false);
    std::vector<TestCase> tests;
    tests.push_back(make_test("one", fails("first failure")));
    // In the parallel loop this one is still running when the run stops.
    tests.push_back(make_test("two", [release]() -> TestResult {
        release->wait();
        fail("second failure");
    }));
    tests.push_back(make_test("three", [third_called]() -> TestResult {
        *third_called = true;
        fail("third failure");
    }));
    // Opened in advance for one thread so no body there could block.
    if (GetParam() == 1) release->open();
    RunOptions options = with_threads(GetParam());
    options.fail_fast = true;
    ThreadWatch watch;
    EngineSettings settings;
    settings.start_thread = watch.starter();
    Recorder recorder;
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit(), settings).is_ok());

    if (GetParam() == 1) {
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)", "RunStart(3)", "TestStart(one)",
                                                             "TestFinished(one, Failed)"}));
    } else {
        EXPECT_EQ(recorder.events,
                  (std::vector<std::string>{"FilteredOut(0)", "RunStart(3)", "TestStart(one)", "TestStart(two)",
                                            "TestFinished(one, Failed)"}));
    }
    // The test left running may still finish and send its record.
    release->open();
    EXPECT_TRUE(watch.wait_all_ended());
    EXPECT_FALSE(third_called->load());
}

// after_report runs with a test's id once its record has been sent, and fails for ids 0 and 1. A
// test that had passed turns into FailedMessage with the fixed text. One that had already failed
// keeps kind Failed. id 2, with no later failure, stays Ok.
TEST_P(EngineBothLoops, AFailureAfterReportingSuccessFailsTheTest) {
    std::vector<TestCase> tests;
    tests.push_back(make_test("ok_then_fails", passes()));
    tests.push_back(make_test("fails_twice", fails("own failure")));
    tests.push_back(make_test("stays_ok", passes()));
    EngineSettings settings;
    settings.after_report = [](TestNumber id) {
        if (id != 2) fail("failure after the record was sent (expected in this test)");
    };
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(GetParam()), std::move(tests), recorder.emit(), settings).is_ok());
    const FinishedTest& late = recorder.result("ok_then_fails");
    EXPECT_EQ(late.outcome.kind, TestOutcome::Kind::FailedMessage);
    EXPECT_EQ(late.outcome.message, "panicked after reporting success");
    EXPECT_EQ(recorder.result("fails_twice").outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_EQ(recorder.result("stays_ok").outcome.kind, TestOutcome::Kind::Ok);
}

// A starter that always fails with WouldBlock makes the engine run the test on the calling thread.
// The output is still captured into the record, and no capture is left installed on the calling
// thread afterwards.
TEST_P(EngineBothLoops, WithoutAThreadTheTestRunsOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    auto ran_on = std::make_shared<std::thread::id>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("fallback", [ran_on] {
        *ran_on = std::this_thread::get_id();
        print_out("captured on the calling thread\n");
        return TestResult::success();
    }));
    EngineSettings settings;
    settings.start_thread = [](std::string, std::function<void()>) -> platform::Result<platform::Thread> {
        return platform::Error::custom(platform::ErrorKind::WouldBlock, "no thread right now");
    };
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(GetParam()), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_EQ(*ran_on, caller);
    const FinishedTest& result = recorder.result("fallback");
    EXPECT_EQ(result.outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(result.stdout_bytes, "captured on the calling thread\n");
    EXPECT_EQ(current_capture(), nullptr);
}

// The main thread writes the report with its write signals held for the
// tests' length; no test body runs with them blocked, whether it gets a
// thread from the engine, from a starter that makes a std::thread, or runs
// in place for want of a thread. The scheduling loop holds them too.
TEST_P(EngineBothLoops, TestBodiesNeverRunWithTheWriteSignalsBlocked) {
    // A temporary hold is made and dropped within this line, only to learn whether the platform
    // can hold write signals at all.
    const bool holding_supported = platform::WriteSignalHold{}.holding();
    struct Case {
        const char* starter;
        ThreadStarter start_thread;
        bool retries;
    };
    // The body runs on a std::thread the engine did not make, which is joined before returning, so
    // the empty handle stands for a thread already done.
    const ThreadStarter by_std_thread = [](std::string, std::function<void()> body) -> platform::Result<platform::Thread> {
        // A thread the engine cannot see made: joined here, so the handle
        // given back is an empty one.
        std::thread(std::move(body)).join();
        return platform::Thread{};
    };
    // Always refuses with WouldBlock, which makes the engine run each body in place on the calling
    // thread.
    const ThreadStarter none = [](std::string, std::function<void()>) -> platform::Result<platform::Thread> {
        return platform::Error::custom(platform::ErrorKind::WouldBlock, "no thread right now");
    };
    // nullptr leaves the engine's own starter in place. retries = true sets one retry, which sends
    // the run through the scheduling loop, so the hold is checked there as well.
    const Case cases[] = {
        {"the engine's own", nullptr, false},
        {"the engine's own, scheduled", nullptr, true},
        {"std::thread", by_std_thread, false},
        {"none (in place)", none, false},
        {"none (in place), scheduled", none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starter);
        auto blocked_in_body = std::make_shared<std::atomic<int>>(0);
        std::vector<TestCase> tests;
        for (const char* name : {"a", "b", "c"}) {
            tests.push_back(make_test(name, [blocked_in_body] {
                // Counts bodies that find the write signals blocked on their own thread. Every
                // case expects zero.
                if (platform::write_signals_blocked()) ++*blocked_in_body;
                return TestResult::success();
            }));
        }
        RunOptions options = with_threads(GetParam());
        if (c.retries) options.retries = 1;
        EngineSettings settings;
        settings.start_thread = c.start_thread;
        Recorder recorder;
        int held_while_reporting = 0;
        // Counts results written while the signals are blocked. All three are expected to be held
        // where holding is supported, and none otherwise.
        recorder.react = [&held_while_reporting](const RunEvent& event) {
            if (std::holds_alternative<TestFinished>(event) && platform::write_signals_blocked()) ++held_while_reporting;
            return IoStatus::ok();
        };
        ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit(), settings).is_ok());
        ASSERT_EQ(recorder.finished.size(), 3u);
        for (const FinishedTest& f : recorder.finished) EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok);
        EXPECT_EQ(blocked_in_body->load(), 0);
        EXPECT_EQ(held_while_reporting, holding_supported ? 3 : 0);
        // Once execute_tests has returned, the hold is released on the calling thread.
        EXPECT_FALSE(platform::write_signals_blocked());
    }
}

// One thread selects the serial loop and two the parallel loop, as long as no retries, limits,
// serial or exclusive tests call for scheduling.
INSTANTIATE_TEST_SUITE_P(SerialAndParallel, EngineBothLoops, ::testing::Values(1, 2));

// Bench mode with plain tests off. Both tests are reported ignored without being called, and only
// then do the benchmarks run one after another on the calling thread in Measure mode. Ids follow
// registration, with bench_a at 0 and test_a at 1, and only benchmark names are padded right.
TEST(Engine, BenchModeWithoutTestsIgnoresTestsAndRunsBenchmarksLastOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    auto bench_threads = std::make_shared<std::vector<std::thread::id>>();
    auto test_called = std::make_shared<std::atomic<bool>>(false);
    auto bench = [bench_threads](BenchContext& context) {
        EXPECT_EQ(context.mode(), BenchContext::Mode::Measure);
        bench_threads->push_back(std::this_thread::get_id());
        return TestResult::success();  // measures nothing: figures of zeros
    };
    auto test = [test_called] {
        *test_called = true;
        return TestResult::success();
    };
    std::vector<TestCase> tests;
    tests.push_back(make_bench("bench_a", bench));
    tests.push_back(make_test("test_a", test));
    tests.push_back(make_bench("bench_b", bench));
    tests.push_back(make_test("test_b", test));
    RunOptions options = with_threads(2);
    options.bench = true;
    options.run_plain_tests = false;
    Recorder recorder;
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit()).is_ok());

    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"FilteredOut(0)", "RunStart(4)", "TestStart(test_a)", "TestStart(test_b)",
                                        "TestFinished(test_a, Ignored)", "TestFinished(test_b, Ignored)",
                                        "TestStart(bench_a)", "TestFinished(bench_a, Bench)", "TestStart(bench_b)",
                                        "TestFinished(bench_b, Bench)"}));
    EXPECT_FALSE(test_called->load());
    EXPECT_EQ(*bench_threads, (std::vector<std::thread::id>{caller, caller}));
    EXPECT_EQ(recorder.result("bench_a").test_id, 0u);
    EXPECT_EQ(recorder.result("test_a").test_id, 1u);
    EXPECT_EQ(recorder.result("bench_a").descriptor.name.padding(), NameAlign::PadRight);
    EXPECT_EQ(recorder.result("test_a").descriptor.name.padding(), NameAlign::None);
}

// Outside bench mode a benchmark runs a single pass on a worker, not the calling thread. It
// reports Ok rather than Bench and gets no padding.
TEST(Engine, OutsideBenchModeBenchmarksRunOnceAsTestsOnWorkers) {
    const std::thread::id caller = std::this_thread::get_id();
    auto ran_on = std::make_shared<std::thread::id>();
    std::vector<TestCase> tests;
    tests.push_back(make_bench("bench_as_test", [ran_on](BenchContext& context) {
        EXPECT_EQ(context.mode(), BenchContext::Mode::SinglePass);
        *ran_on = std::this_thread::get_id();
        return TestResult::success();
    }));
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(2), std::move(tests), recorder.emit()).is_ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)", "RunStart(1)", "TestStart(bench_as_test)",
                                                         "TestFinished(bench_as_test, Ok)"}));
    EXPECT_NE(*ran_on, caller);
    EXPECT_EQ(recorder.started.at(0).name.padding(), NameAlign::None);
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

TEST(EngineSerial, AnEmitErrorStopsTheRunAndIsReturned) {
    // On one thread, react fails the write of "second"'s start. execute_tests returns that error,
    // "second" is never called, and the failed start is the last event recorded.
    auto second_called = std::make_shared<std::atomic<bool>>(false);
    std::vector<TestCase> tests;
    tests.push_back(make_test("first", passes()));
    tests.push_back(make_test("second", [second_called] {
        *second_called = true;
        return TestResult::success();
    }));
    Recorder recorder;
    recorder.react = [](const RunEvent& event) -> IoStatus {
        if (is_event(event, "TestStart(second)")) return platform::Error::custom(platform::ErrorKind::BrokenPipe, "gone");
        return IoStatus::ok();
    };
    IoStatus status = execute_tests(with_threads(1), std::move(tests), recorder.emit());
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(status.error().message, "gone");
    EXPECT_EQ(recorder.events.back(), "TestStart(second)");
    EXPECT_FALSE(second_called->load());
}

TEST(EngineParallel, AnEmitErrorStopsTheRunAndLateWorkersEndQuietly) {
    // On two threads, react fails every result write. The first, quick's, ends the run with that
    // error while "held" is still blocked and "never" has not started. Opening the gate lets
    // "held" print and finish with no one reporting it, and wait_all_ended confirms its worker
    // ends. Only two threads were ever made.
    auto release = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("quick", passes()));
    tests.push_back(make_test("held", [release] {
        release->wait();
        print_out("held output\n");
        return TestResult::success();
    }));
    tests.push_back(make_test("never", passes()));
    Recorder recorder;
    recorder.react = [](const RunEvent& event) -> IoStatus {
        if (std::holds_alternative<TestFinished>(event)) {
            return platform::Error::custom(platform::ErrorKind::StorageFull, "disk full");
        }
        return IoStatus::ok();
    };
    ThreadWatch watch;
    EngineSettings settings;
    settings.start_thread = watch.starter();
    IoStatus status = execute_tests(with_threads(2), std::move(tests), recorder.emit(), settings);
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(status.error().message, "disk full");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)", "RunStart(3)", "TestStart(quick)",
                                                         "TestStart(held)", "TestFinished(quick, Ok)"}));
    release->open();
    EXPECT_TRUE(watch.wait_all_ended());
    EXPECT_EQ(watch.started->load(), 2);
}

TEST(EngineErrors, AnEmitErrorBeforeAnyTestIsReturned) {
    // The very first event, FilteredOut(0), fails, so the error comes back before any test starts
    // and no other event follows.
    Recorder recorder;
    recorder.react = [](const RunEvent&) -> IoStatus {
        return platform::Error::custom(platform::ErrorKind::BrokenPipe, "closed");
    };
    std::vector<TestCase> tests;
    tests.push_back(make_test("unstarted", passes()));
    IoStatus status = execute_tests(with_threads(2), std::move(tests), recorder.emit());
    ASSERT_FALSE(status.is_ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"FilteredOut(0)"}));
}

// Runs body and returns the text of a FailureSignal it raises. "<non-text>" means the payload has
// no text, and "<no failure>" means the body returned normally.
std::string failure_text(const std::function<void()>& body) {
    try {
        body();
    } catch (const FailureSignal& signal) {
        return std::string(payload_text(signal.payload()).value_or("<non-text>"));
    }
    return "<no failure>";
}

// A start error of kind Other, unlike WouldBlock, is not answered by running in place. The run
// fails with "failed to spawn thread to run test: " followed by the error message, after the
// test's start has been emitted.
TEST(EngineErrors, AThreadThatCannotBeMadeForAnotherReasonIsFatal) {
    const platform::Error error = platform::Error::custom(platform::ErrorKind::Other, "out of thread handles");
    EngineSettings settings;
    settings.start_thread = [error](std::string, std::function<void()>) -> platform::Result<platform::Thread> {
        return error;
    };
    Recorder recorder;
    const std::string text = failure_text([&] {
        std::vector<TestCase> tests;
        tests.push_back(make_test("unlucky", passes()));
        (void)execute_tests(with_threads(2), std::move(tests), recorder.emit(), settings);
    });
    EXPECT_EQ(text, "failed to spawn thread to run test: out of thread handles");
    EXPECT_EQ(recorder.events.back(), "TestStart(unlucky)");
}

// failures_abort without force_run_in_process selects ChildProcess. An OwnedTest body cannot be
// sent there, so the run fails with that message. With force_run_in_process the mode is Local and
// the same test passes.
TEST(EngineErrors, OwnedFunctionsCannotRunInAChildProcess) {
    RunOptions options = with_threads(1);
    options.failures_abort = true;
    EXPECT_EQ(execution_mode(options), ExecutionMode::ChildProcess);
    Recorder recorder;
    const std::string text = failure_text([&] {
        std::vector<TestCase> tests;
        tests.push_back(make_test("dynamic", passes()));
        (void)execute_tests(options, std::move(tests), recorder.emit());
    });
    EXPECT_EQ(text, "Cannot run dynamic test fn out-of-process");

    // Forced to run in process, the same test runs normally.
    options.force_run_in_process = true;
    EXPECT_EQ(execution_mode(options), ExecutionMode::Local);
    Recorder forced;
    std::vector<TestCase> tests;
    tests.push_back(make_test("dynamic", passes()));
    ASSERT_TRUE(execute_tests(options, std::move(tests), forced.emit()).is_ok());
    EXPECT_EQ(forced.result("dynamic").outcome.kind, TestOutcome::Kind::Ok);
}

// launch_test called directly. With treat_as_ignored true, the record is sent before it returns
// and no thread is made, and finish_active_test leaves it Ignored. A real test sends its record
// from its worker. The final 20 ms wait checks that exactly one record came per launch.
TEST(EngineLaunch, SendsExactlyOneRecordOnEveryPath) {
    auto [sender, receiver] = Channel<FinishedTest>::make();
    RunOptions options;
    // Ignored: sent before launch_test returns, no thread.
    ActiveTest ignored = launch_test(options, true, 5, make_test("forced_ignore", passes()), ExecutionMode::Local, sender);
    EXPECT_FALSE(ignored.has_thread());
    FinishedTest first = receiver.recv();
    EXPECT_EQ(first.test_id, 5u);
    EXPECT_EQ(first.outcome.kind, TestOutcome::Kind::Ignored);
    finish_active_test(ignored, first);
    EXPECT_EQ(first.outcome.kind, TestOutcome::Kind::Ignored);

    // A worker: sent from the thread.
    ActiveTest worker = launch_test(options, false, 6, make_test("worker", fails("x")), ExecutionMode::Local, sender);
    EXPECT_TRUE(worker.has_thread());
    FinishedTest second = receiver.recv();
    finish_active_test(worker, second);
    EXPECT_EQ(second.test_id, 6u);
    EXPECT_EQ(second.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_FALSE(receiver.recv_timeout(20ms).has_value());
}

// ---------------------------------------------------------------------------
// Capture through the engine
// ---------------------------------------------------------------------------

TEST(EngineCapture, EachTestKeepsItsOwnOutputAndThatOfItsThreads) {
    // Hooks are installed once in the process, so output from std::cout, std::cerr and threads
    // made through start_thread is routed to the capture of the test that made them.
    install_stream_capture();
    install_thread_start_hook();
    auto a_printed = std::make_shared<Gate>();
    auto b_printed = std::make_shared<Gate>();
    // Each body prints once, opens its own gate and waits for the other's, so alpha and beta print
    // at the same time. Each then starts a helper thread, which starts another, and prints a
    // fourth line. Every line must still land in the record of its own test.
    auto body = [](std::string tag, std::shared_ptr<Gate> mine, std::shared_ptr<Gate> other) {
        return [tag, mine, other] {
            print_out(tag + "1\n");
            // Both tests are printing at the same time from here on.
            mine->open();
            other->wait();
            start_thread(tag + "-helper", [tag] {
                std::cout << tag << "2\n";
                start_thread("", [tag] { std::cerr << tag << "3\n"; }).join();
            }).join();
            std::cerr << tag << "4\n";
            return TestResult::success();
        };
    };
    std::vector<TestCase> tests;
    tests.push_back(make_test("alpha", body("A", a_printed, b_printed)));
    tests.push_back(make_test("beta", body("B", b_printed, a_printed)));
    tests.push_back(make_test("gamma", fails("gamma failed")));
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(3), std::move(tests), recorder.emit()).is_ok());

    EXPECT_EQ(recorder.result("alpha").stdout_bytes, "A1\nA2\nA3\nA4\n");
    EXPECT_EQ(recorder.result("beta").stdout_bytes, "B1\nB2\nB3\nB4\n");
    // The worker is named after its test.
    EXPECT_EQ(recorder.result("gamma").stdout_bytes.rfind("\nthread 'gamma' (", 0), 0u);
    EXPECT_NE(recorder.result("gamma").stdout_bytes.find(":\ngamma failed\n"), std::string::npos);
}

// With capture off, a test's output and failure report reach the console and
// its record holds nothing. Checked in a child process whose standard
// streams are pipes.
TEST(EngineCapture, DISABLED_NoCaptureChild) {
    // Disabled so it runs only when the parent test below launches it with
    // --gtest_also_run_disabled_tests. With no_capture, the body writes straight to the real
    // streams, and the record's kind and its empty output are written to stdout for the parent to
    // read.
    install_stream_capture();
    RunOptions options = with_threads(2);
    options.no_capture = true;
    std::vector<TestCase> tests;
    tests.push_back(make_test("loud", []() -> TestResult {
        print_out("nc print_out\n");
        std::cout << "nc cout" << std::endl;
        std::cerr << "nc cerr\n";
        fail("nc failure");
    }));
    Recorder recorder;
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit()).is_ok());
    const FinishedTest& loud = recorder.result("loud");
    (void)platform::write_stdout("record: " + std::string(kind_name(loud.outcome.kind)) + " [" + loud.stdout_bytes +
                                 "]\n");
    (void)platform::flush_stdout();
}

// Runs this executable again, filtered to the child above, with stdout and stderr as pipes. stdout
// must hold the printed lines and "record: Failed []". stderr must hold the cerr line and the
// failure report naming thread 'loud'. The failure text must not appear on stdout.
TEST(EngineCapture, NoCaptureSendsEverythingToTheConsole) {
    platform::Result<std::string> exe = platform::current_exe_path();
    ASSERT_TRUE(exe.is_ok());
    platform::LaunchOptions launch;
    launch.program = exe.value();
    launch.args = {"--gtest_filter=EngineCapture.DISABLED_NoCaptureChild", "--gtest_also_run_disabled_tests"};
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    launch.stderr_mode = platform::StdioMode::Pipe;
    platform::Result<platform::Collected> collected = platform::run_collect(launch);
    ASSERT_TRUE(collected.is_ok()) << collected.error().diagnostic();
    const std::string& o = collected.value().stdout_bytes;
    const std::string& err = collected.value().stderr_bytes;
    const platform::Result<platform::ExitStatus>& status = collected.value().status;
    ASSERT_TRUE(status.is_ok());
    EXPECT_TRUE(status.value().success()) << o << err;

    EXPECT_NE(o.find("nc print_out\nnc cout\n"), std::string::npos) << o;
    EXPECT_NE(o.find("record: Failed []\n"), std::string::npos) << o;
    EXPECT_NE(err.find("nc cerr\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nthread 'loud' ("), std::string::npos) << err;
    EXPECT_NE(err.find(":\nnc failure\n"), std::string::npos) << err;
    EXPECT_EQ(o.find("nc failure"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Scheduling: retries, exclusive and serial tests, time limits
// ---------------------------------------------------------------------------

class EngineScheduling : public ::testing::TestWithParam<std::size_t> {};
// One thread and three. Both go through the scheduling loop whenever a case sets retries, a serial
// or exclusive mark, or a limit.
INSTANTIATE_TEST_SUITE_P(Threads, EngineScheduling, ::testing::Values(std::size_t{1}, std::size_t{3}));

// Each attempt is a fresh call. A failure with retries left is kept as an attempt and the test
// starts again; only the last attempt's outcome is reported. For example, {3, 2}: calls 1 and 2
// fail and are kept, and call 3 fails as the final outcome, giving 3 calls, 2 attempts and kind
// Failed. With {1, 2}, the second call passes and the test is flaky.
TEST_P(EngineScheduling, AFailedTestRunsAgainUpToTheRetriesAndKeepsEachAttempt) {
    struct Case {
        int failing_attempts;
        std::uint32_t retries;
        TestOutcome::Kind final_kind;
        std::size_t recorded_attempts;
        int calls;
    };
    const Case cases[] = {
        {0, 2, TestOutcome::Kind::Ok, 0, 1},      // passes at once: one call
        {1, 2, TestOutcome::Kind::Ok, 1, 2},      // flaky
        {2, 2, TestOutcome::Kind::Ok, 2, 3},      // passes on its last attempt
        {3, 2, TestOutcome::Kind::Failed, 2, 3},  // fails every attempt
        {1, 0, TestOutcome::Kind::Failed, 0, 1},  // no retries: as ever
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("failing " + std::to_string(c.failing_attempts) + ", retries " + std::to_string(c.retries));
        auto calls = std::make_shared<std::atomic<int>>(0);
        std::vector<TestCase> tests;
        tests.push_back(make_test("flaky", [calls, c]() -> TestResult {
            const int call = ++*calls;
            print_out("attempt " + std::to_string(call) + "\n");
            if (call <= c.failing_attempts) fail("failure " + std::to_string(call));
            return TestResult::success();
        }));
        tests.push_back(make_test("steady", passes()));
        RunOptions options = with_threads(GetParam());
        options.retries = c.retries;
        Recorder recorder;
        ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit()).is_ok());

        EXPECT_EQ(calls->load(), c.calls);
        const FinishedTest& flaky = recorder.result("flaky");
        EXPECT_EQ(flaky.outcome.kind, c.final_kind);
        ASSERT_EQ(flaky.failed_attempts.size(), c.recorded_attempts);
        for (std::size_t i = 0; i < flaky.failed_attempts.size(); ++i) {
            EXPECT_TRUE(flaky.failed_attempts[i].outcome.is_failure());
            // The output of attempt i starts with its own "attempt i" line, so each attempt keeps
            // its own output apart from the others.
            EXPECT_EQ(flaky.failed_attempts[i].stdout_bytes.rfind("attempt " + std::to_string(i + 1) + "\n", 0), 0u)
                << flaky.failed_attempts[i].stdout_bytes;
        }
        EXPECT_EQ(flaky.stdout_bytes.rfind("attempt " + std::to_string(c.calls) + "\n", 0), 0u) << flaky.stdout_bytes;
        EXPECT_EQ(flaky.is_flaky(), c.final_kind == TestOutcome::Kind::Ok && c.recorded_attempts > 0);
        // One start per test, however often it ran.
        EXPECT_EQ(recorder.started.size(), 2u);
        EXPECT_EQ(recorder.finished.size(), 2u);
    }
}

// Counts the tests of a group running at once and remembers the most.
struct Overlap {
    // Guards now and most, which bodies on several workers update.
    std::mutex mutex;
    int now = 0;
    int most = 0;
    void enter() {
        std::lock_guard<std::mutex> lock(mutex);
        most = std::max(most, ++now);
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex);
        --now;
    }
};

// Twelve tests, the even ones sharing the exclusive name "port 8080". At most one of those may run
// at a time, while with several threads the plain ones still overlap with them.
TEST_P(EngineScheduling, TestsSharingAnExclusiveNameNeverOverlap) {
    auto shared = std::make_shared<Overlap>();
    auto everything = std::make_shared<Overlap>();
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("t" + std::to_string(10 + i));
    std::vector<TestCase> tests;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool exclusive = i % 2 == 0;
        TestCase test = make_test(names[i].c_str(), [shared, everything, exclusive] {
            everything->enter();
            if (exclusive) shared->enter();
            std::this_thread::sleep_for(2ms);
            if (exclusive) shared->leave();
            everything->leave();
            return TestResult::success();
        });
        // Replaces the name passed to make_test with an owned copy of the same text.
        test.descriptor.name = CaseName::owned(names[i]);
        if (exclusive) test.descriptor.exclusive = "port 8080";
        tests.push_back(std::move(test));
    }
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(GetParam()), std::move(tests), recorder.emit()).is_ok());
    EXPECT_EQ(recorder.finished.size(), 12u);
    for (const FinishedTest& f : recorder.finished) EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(shared->most, 1);
    // The others still run beside them.
    if (GetParam() > 1) {
        EXPECT_GT(everything->most, 1);
    }
}

// On two threads a starts first. b shares a's exclusive name, so the startable check skips it and
// c starts beside a. b starts only once a has finished, and a itself finishes only after c opens
// the gate, so the start order must be a, c, b.
TEST(EngineScheduling, AnExclusiveTestThatMustWaitLetsTheNextStartableTestStart) {
    // a and b share a name; c does not. On two threads a runs first, b must
    // wait, so c starts beside a; a finishes only once c has started.
    auto c_started = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("a", [c_started] {
        return c_started->wait() ? TestResult::success() : TestResult::failure("c never started beside a");
    }));
    tests.push_back(make_test("b", passes()));
    tests.push_back(make_test("c", [c_started] {
        c_started->open();
        return TestResult::success();
    }));
    tests[0].descriptor.exclusive = "db";
    tests[1].descriptor.exclusive = "db";
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(2), std::move(tests), recorder.emit()).is_ok());
    ASSERT_EQ(recorder.started.size(), 3u);
    EXPECT_EQ(recorder.started[0].name.text(), "a");
    EXPECT_EQ(recorder.started[1].name.text(), "c");
    EXPECT_EQ(recorder.started[2].name.text(), "b");
    for (const FinishedTest& f : recorder.finished) EXPECT_EQ(f.outcome.kind, TestOutcome::Kind::Ok) << f.descriptor.name.text();
}

// Tests 1, 4 and 7 are serial. On four threads, a serial test may neither start beside any running
// test nor have another start beside it. Each serial body checks after its sleep that it is the
// only body running, and the plain ones still overlap.
TEST(EngineScheduling, NothingRunsBesideASerialTest) {
    auto everything = std::make_shared<Overlap>();
    auto serial_alone = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("t" + std::to_string(10 + i));
    std::vector<TestCase> tests;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool serial = i % 3 == 1;
        TestCase test = make_test("x", [everything, serial, serial_alone] {
            everything->enter();
            std::this_thread::sleep_for(2ms);
            {
                std::lock_guard<std::mutex> lock(everything->mutex);
                if (serial && everything->now != 1) *serial_alone = false;
            }
            everything->leave();
            return TestResult::success();
        });
        test.descriptor.name = CaseName::owned(names[i]);
        test.descriptor.serial = serial;
        tests.push_back(std::move(test));
    }
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(4), std::move(tests), recorder.emit()).is_ok());
    EXPECT_EQ(recorder.finished.size(), 10u);
    EXPECT_TRUE(serial_alone->load());
    EXPECT_GT(everything->most, 1);  // the others ran in parallel
}

// b_hang has a 0.05 s limit and waits for a gate that opens only after the run. When its limit
// passes it is reported FailedMessage with cause Timeout and the output it had so far. Nothing new
// starts, and c_after and d_after are reported ignored with "not run". With two threads they are
// made serial so they cannot start beside b_hang before its limit.
TEST_P(EngineScheduling, ATestOnAThreadPastItsLimitFailsAndTheRunEndsWithTheRestNotRun) {
    // "hang" waits until the test ends (so no thread outlives it); "before"
    // ran already, "after" never starts.
    auto release = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("a_before", passes()));
    tests.push_back(make_test("b_hang", [release] {
        print_out("working\n");
        (void)release->wait(30s);
        return TestResult::success();
    }));
    tests.push_back(make_test("c_after", passes()));
    tests.push_back(make_test("d_after", passes()));
    tests[1].descriptor.timeout_seconds = 0.05;
    RunOptions options = with_threads(GetParam() == 1 ? 1 : 2);
    Recorder recorder;
    ThreadWatch threads;
    EngineSettings settings;
    settings.start_thread = threads.starter();
    if (GetParam() > 1) {
        // Keep c and d from starting before b's limit: they must be "not run".
        tests[2].descriptor.serial = true;
        tests[3].descriptor.serial = true;
    }
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(execute_tests(options, std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    release->open();
    EXPECT_TRUE(threads.wait_all_ended());

    const FinishedTest& hang = recorder.result("b_hang");
    EXPECT_EQ(hang.outcome.kind, TestOutcome::Kind::FailedMessage);
    // The message shows the limit with two decimals, not the time that actually passed.
    EXPECT_EQ(hang.outcome.message, "timed out after 0.05s");
    EXPECT_EQ(hang.outcome.cause, FailureCause::Timeout);
    EXPECT_EQ(hang.stdout_bytes, "working\n");
    EXPECT_EQ(recorder.result("a_before").outcome.kind, TestOutcome::Kind::Ok);
    for (const char* name : {"c_after", "d_after"}) {
        const FinishedTest& after = recorder.result(name);
        EXPECT_EQ(after.outcome.kind, TestOutcome::Kind::Ignored) << name;
        EXPECT_EQ(after.descriptor.ignore_message, std::optional<std::string>("not run")) << name;
    }
    // Every selected test is reported once, each after its start.
    EXPECT_EQ(recorder.finished.size(), 4u);
    EXPECT_EQ(recorder.started.size(), 4u);
}

// "hang" passes its 0.02 s limit while "beside" is running. Nothing new starts, but the engine
// still waits for beside, which finishes once hang's timeout has been reported and is reported Ok.
// "later" is reported not run.
TEST(EngineScheduling, ATestBesideATimedOutOneStillFinishesAndIsReported) {
    auto release_hang = std::make_shared<Gate>();
    auto hang_reported = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("beside", [hang_reported] {
        return hang_reported->wait() ? TestResult::success() : TestResult::failure("never reported");
    }));
    tests.push_back(make_test("hang", [release_hang] {
        (void)release_hang->wait(30s);
        return TestResult::success();
    }));
    tests.push_back(make_test("later", passes()));
    tests[1].descriptor.timeout_seconds = 0.02;
    Recorder recorder;
    recorder.react = [&](const RunEvent& event) {
        if (is_event(event, "TestFinished(hang, FailedMessage)")) hang_reported->open();
        return IoStatus::ok();
    };
    ThreadWatch threads;
    EngineSettings settings;
    settings.start_thread = threads.starter();
    ASSERT_TRUE(execute_tests(with_threads(2), std::move(tests), recorder.emit(), settings).is_ok());
    release_hang->open();
    EXPECT_TRUE(threads.wait_all_ended());
    EXPECT_EQ(recorder.result("beside").outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(recorder.result("hang").outcome.cause, FailureCause::Timeout);
    EXPECT_EQ(recorder.result("later").outcome.kind, TestOutcome::Kind::Ignored);
}

// The thread_timed_out hook returns true, so the engine keeps waiting for "slow" instead of
// reporting it. The hook is called once with the timed-out text, opens the gate, and then slow and
// next both pass.
TEST(EngineScheduling, AThreadTimeoutTakenOverByTheHookKeepsTheTestRunning) {
    auto release = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("slow", [release] {
        return release->wait() ? TestResult::success() : TestResult::failure("never released");
    }));
    tests.push_back(make_test("next", passes()));
    tests[0].descriptor.timeout_seconds = 0.02;
    std::vector<std::string> seen;
    EngineSettings settings;
    settings.thread_timed_out = [&](const TestDescriptor& descriptor, Duration limit) {
        seen.push_back(std::string(descriptor.name.text()) + " " + timed_out_text(limit));
        release->open();
        return true;
    };
    Recorder recorder;
    ASSERT_TRUE(execute_tests(with_threads(1), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_EQ(seen, std::vector<std::string>{"slow timed out after 0.02s"});
    EXPECT_EQ(recorder.result("slow").outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(recorder.result("next").outcome.kind, TestOutcome::Kind::Ok);
}

// On one thread a passes and b blocks. When the run's own deadline comes, b is reported with cause
// Timeout, showing the time it actually ran, which begins "0.", and its output so far. c, not yet
// started, is reported not run.
TEST(EngineScheduling, AtTheRunsDeadlineRunningTestsTimeOutAndTheRestAreNotRun) {
    // The deadline is on the real clock, 100 ms away: the main thread
    // sleeps until then.
    auto release = std::make_shared<Gate>();
    std::vector<TestCase> tests;
    tests.push_back(make_test("a", passes()));
    tests.push_back(make_test("b", [release] {
        print_out("half done\n");
        (void)release->wait(30s);
        return TestResult::success();
    }));
    tests.push_back(make_test("c", passes()));
    EngineSettings settings;
    settings.run_deadline = std::chrono::steady_clock::now() + 100ms;
    ThreadWatch threads;
    settings.start_thread = threads.starter();
    Recorder recorder;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(execute_tests(with_threads(1), std::move(tests), recorder.emit(), settings).is_ok());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    release->open();
    EXPECT_TRUE(threads.wait_all_ended());
    EXPECT_EQ(recorder.result("a").outcome.kind, TestOutcome::Kind::Ok);
    const FinishedTest& b = recorder.result("b");
    EXPECT_EQ(b.outcome.cause, FailureCause::Timeout);
    EXPECT_EQ(b.outcome.message.rfind("timed out after 0.", 0), 0u) << b.outcome.message;
    EXPECT_EQ(b.stdout_bytes, "half done\n");
    EXPECT_EQ(recorder.result("c").descriptor.ignore_message, std::optional<std::string>("not run"));
    EXPECT_EQ(recorder.finished.size(), 3u);
}

// driver_deadline leaves a margin of at least one second or 5 % of the limit, whichever is larger,
// and never falls before the start. So 10 s ends 1 s early, 300 s ends 15 s early, 20 s ends
// exactly 1 s early, and 500 ms is clamped to the start itself.
TEST(EngineScheduling, TheDriversDeadlineLeavesTimeToWriteTheReports) {
    const auto start = std::chrono::steady_clock::time_point{} + 1000s;
    struct Case {
        Duration limit;
        std::chrono::milliseconds before_end;
    };
    const Case cases[] = {
        {Duration{10, 0}, 1000ms},     // at least a second
        {Duration{300, 0}, 15000ms},   // 5 %
        {Duration{20, 0}, 1000ms},     // 5 % is exactly a second
        {Duration::from_millis(500), 500ms},  // never before the start
    };
    for (const Case& c : cases) {
        const auto end = start + std::chrono::seconds(c.limit.secs) + std::chrono::nanoseconds(c.limit.nanos);
        EXPECT_EQ(driver_deadline(start, c.limit), end - c.before_end) << c.limit.secs;
    }
}

// Running in a child process follows failures_abort, isolate or the test's isolated mark.
// force_run_in_process keeps the test local, except when its expected ending is an abort, and an
// expected exit always sends it to a child.
TEST(EngineScheduling, WhereATestRuns) {
    struct Case {
        bool failures_abort, isolate, force_in_process, isolated_marker;
        ProcessEnding::Kind ending;
        ExecutionMode expected;
    };
    using K = ProcessEnding::Kind;
    const Case cases[] = {
        {false, false, false, false, K::None, ExecutionMode::Local},
        {true, false, false, false, K::None, ExecutionMode::ChildProcess},
        {false, true, false, false, K::None, ExecutionMode::ChildProcess},
        {false, false, false, true, K::None, ExecutionMode::ChildProcess},
        {false, true, true, false, K::None, ExecutionMode::Local},   // --force-run-in-process wins
        {false, false, true, true, K::None, ExecutionMode::Local},
        {false, false, true, false, K::Abort, ExecutionMode::ChildProcess},  // cannot run here
        {false, false, false, false, K::Exit, ExecutionMode::ChildProcess},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.failures_abort = c.failures_abort;
        options.isolate = c.isolate;
        options.force_run_in_process = c.force_in_process;
        TestDescriptor descriptor;
        descriptor.isolated = c.isolated_marker;
        descriptor.expected_ending.kind = c.ending;
        EXPECT_EQ(execution_mode_for(options, descriptor), c.expected)
            << c.failures_abort << c.isolate << c.force_in_process << c.isolated_marker << int(c.ending);
    }
}

// There is no limit unless the run or the test sets one, and a test's own timeout_seconds replaces
// the run's. The text rounds to two decimals, so 1234 ms becomes "1.23s". The timed-out outcome
// always carries cause Timeout.
TEST(EngineScheduling, ATestsOwnLimitReplacesTheRunsAndPrintsWithTwoDecimals) {
    RunOptions options;
    TestDescriptor descriptor;
    EXPECT_EQ(effective_timeout(options, descriptor), std::nullopt);
    options.timeout = Duration{3, 0};
    EXPECT_EQ(effective_timeout(options, descriptor), (Duration{3, 0}));
    descriptor.timeout_seconds = 0.25;
    EXPECT_EQ(effective_timeout(options, descriptor), Duration::from_millis(250));
    EXPECT_EQ(timed_out_text(Duration{1, 0}), "timed out after 1.00s");
    EXPECT_EQ(timed_out_text(Duration::from_millis(1234)), "timed out after 1.23s");
    EXPECT_EQ(timed_out_outcome(Duration::from_millis(50)).cause, FailureCause::Timeout);
}

}  // namespace
}  // namespace runner
