#include "run/supervisor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

enum class Fate { Pass, Fail, Crash, Hang };

// A suite as scripted workers play it: each test's fate, and whether a crash
// leaves a crash record naming its test.
struct SimulatedSuite {
    std::map<std::string, Fate> fates;
    bool crash_records = true;
    std::size_t threads = 3;
    // Fates that hold only while the test runs beside others (a crash that
    // needs another thread to happen); alone it passes.
    std::map<std::string, bool> only_with_company;
};

// A worker that starts up to `threads` tests, then ends them in start
// order: a pass or failure sends its result and starts the next, a crash
// ends the stream, a hang makes every wait run into its limit.
class ScriptedWorker final : public WorkerHandle {
public:
    ScriptedWorker(const SimulatedSuite& suite, WorkerLaunch launch, Clock::time_point& clock, int& kills)
        : suite_(suite), clock_(clock), kills_(kills) {
        pending_.assign(launch.names.begin(), launch.names.end());
        threads_ = launch.threads ? *launch.threads : suite.threads;
        fill();
    }

    std::optional<WorkerMessage> next(std::optional<std::chrono::nanoseconds> limit) override {
        if (killed_ || ended_) {
            ended_ = true;
            return WorkerMessage{true, {}};
        }
        if (!queue_.empty()) {
            WorkerMessage message = std::move(queue_.front());
            queue_.pop_front();
            return message;
        }
        if (running_.empty()) {
            ending_ = "exited with status 0";
            ended_ = true;
            return WorkerMessage{true, {}};
        }
        const std::string name = running_.front();
        Fate fate = suite_.fates.count(name) != 0 ? suite_.fates.at(name) : Fate::Pass;
        if (suite_.only_with_company.count(name) != 0 && threads_ == 1) fate = Fate::Pass;
        switch (fate) {
            case Fate::Pass:
            case Fate::Fail: {
                running_.pop_front();
                FinishedTest finished;
                finished.descriptor.name = CaseName::owned(name);
                finished.outcome = fate == Fate::Pass ? TestOutcome::ok() : TestOutcome::failed();
                finished.stdout_bytes = "output of " + name;
                queue_.push_back(WorkerMessage{false, {'F', encode_finished(finished)}});
                fill();
                return next(limit);
            }
            case Fate::Crash:
                if (suite_.crash_records) {
                    queue_.push_back(WorkerMessage{false, {'C', name}});
                    queue_.push_back(WorkerMessage{false, {'O', "last words of " + name}});
                }
                queue_.push_back(WorkerMessage{true, {}});
                ending_ = "SIGSEGV (segmentation fault)";
                crashed_ = true;
                running_.clear();
                return next(limit);
            case Fate::Hang:
                if (!limit) throw std::logic_error("waited without a limit on a hanging test");
                clock_ += *limit;
                return std::nullopt;
        }
        return std::nullopt;
    }

    void kill() override {
        killed_ = true;
        ++kills_;
        ending_ = "SIGKILL (killed)";
    }
    std::string ending() override { return ending_; }

private:
    void fill() {
        while (running_.size() < threads_ && !pending_.empty()) {
            running_.push_back(pending_.front());
            queue_.push_back(WorkerMessage{false, {'S', pending_.front()}});
            pending_.pop_front();
        }
    }

    const SimulatedSuite& suite_;
    Clock::time_point& clock_;
    int& kills_;
    std::size_t threads_ = 1;
    std::deque<std::string> pending_;
    std::deque<std::string> running_;
    std::deque<WorkerMessage> queue_;
    std::string ending_;
    bool killed_ = false;
    bool ended_ = false;
    bool crashed_ = false;
};

std::vector<TestCase> tests_named(const std::vector<std::string>& names) {
    std::vector<TestCase> tests;
    for (const std::string& name : names) {
        TestCase test;
        test.descriptor.name = CaseName::owned(name);
        test.function = PlainTest{[] { return TestResult::success(); }};
        tests.push_back(std::move(test));
    }
    return tests;
}

struct Observed {
    std::size_t run_start_count = 0;
    std::map<std::string, int> starts;
    std::map<std::string, FinishedTest> results;
    std::map<std::string, int> result_counts;
    std::vector<WorkerLaunch> launches;
    int kills = 0;
};

Observed supervise(const SimulatedSuite& suite, const std::vector<std::string>& names, RunOptions options = {},
                   std::vector<TestCase> tests = {}) {
    Observed seen;
    Clock::time_point clock{};
    SupervisorSettings settings;
    settings.now = [&clock] { return clock; };
    settings.start_worker = [&](const WorkerLaunch& launch) -> IoResult<std::unique_ptr<WorkerHandle>> {
        seen.launches.push_back(launch);
        if (seen.launches.size() > 100) throw std::logic_error("the supervisor keeps starting workers");
        return std::unique_ptr<WorkerHandle>(std::make_unique<ScriptedWorker>(suite, launch, clock, seen.kills));
    };
    options.recover = true;
    if (tests.empty()) tests = tests_named(names);
    const IoStatus status = execute_supervised(options, std::move(tests), [&](const RunEvent& event) {
        if (const auto* start = std::get_if<RunStart>(&event)) seen.run_start_count = start->test_count;
        if (const auto* start = std::get_if<TestStart>(&event)) ++seen.starts[std::string(start->descriptor.name.text())];
        if (const auto* finished = std::get_if<TestFinished>(&event)) {
            const std::string name(finished->completed.descriptor.name.text());
            ++seen.result_counts[name];
            seen.results[name] = finished->completed;
        }
        return IoStatus::ok();
    }, settings);
    EXPECT_TRUE(status.is_ok());
    return seen;
}

void expect_each_once(const Observed& seen, const std::vector<std::string>& names) {
    EXPECT_EQ(names.size(), seen.run_start_count);
    EXPECT_EQ(names.size(), seen.results.size());
    for (const std::string& name : names) {
        EXPECT_EQ(1, seen.starts.count(name) ? seen.starts.at(name) : 0) << name;
        EXPECT_EQ(1, seen.result_counts.count(name) ? seen.result_counts.at(name) : 0) << name;
    }
}

const std::vector<std::string> kNames = {"a", "b", "c", "d", "e", "f", "g"};

// With a crash record, the named test fails with the crash; the tests beside
// it run again in the next worker, with the ones not run yet.
TEST(Supervisor, CrashRecordBlamesItsTestAndRerunsTheOthers) {
    SimulatedSuite suite;
    suite.fates = {{"c", Fate::Crash}, {"f", Fate::Fail}};
    const Observed seen = supervise(suite, kNames);
    expect_each_once(seen, kNames);
    const FinishedTest& crashed = seen.results.at("c");
    EXPECT_EQ(TestOutcome::Kind::FailedMessage, crashed.outcome.kind);
    EXPECT_EQ("crashed: SIGSEGV (segmentation fault)", crashed.outcome.message);
    EXPECT_EQ(FailureCause::Crash, crashed.outcome.cause);
    EXPECT_EQ("last words of c", crashed.stdout_bytes);
    EXPECT_EQ(TestOutcome::Kind::Failed, seen.results.at("f").outcome.kind);
    EXPECT_EQ(FailureCause::Check, seen.results.at("f").outcome.cause);
    for (const char* name : {"a", "b", "d", "e", "g"}) {
        EXPECT_EQ(TestOutcome::Kind::Ok, seen.results.at(name).outcome.kind) << name;
        EXPECT_EQ(std::string("output of ") + name, seen.results.at(name).stdout_bytes);
    }
    // a, b and c started together; a and b finished, then c crashed beside d
    // and e, which run again.
    ASSERT_EQ(2u, seen.launches.size());
    EXPECT_EQ(kNames, seen.launches[0].names);
    EXPECT_EQ((std::vector<std::string>{"d", "e", "f", "g"}), seen.launches[1].names);
    EXPECT_FALSE(seen.launches[1].threads.has_value());
}

// Without a record and with several tests running, each of them runs alone
// in a worker of its own; the one that crashes alone is blamed.
TEST(Supervisor, UnknownCrasherIsFoundByRunningSuspectsAlone) {
    SimulatedSuite suite;
    suite.crash_records = false;
    suite.fates = {{"e", Fate::Crash}};
    const Observed seen = supervise(suite, kNames);
    expect_each_once(seen, kNames);
    EXPECT_EQ("crashed: SIGSEGV (segmentation fault)", seen.results.at("e").outcome.message);
    // The first worker: a, b, c and d pass one after another, each making
    // room for the next; e, f and g run when e crashes.
    ASSERT_EQ(4u, seen.launches.size());
    const std::vector<std::vector<std::string>> alone = {{"e"}, {"f"}, {"g"}};
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(alone[i], seen.launches[1 + i].names);
        EXPECT_EQ(std::optional<std::size_t>(1), seen.launches[1 + i].threads);
    }
    EXPECT_EQ(TestOutcome::Kind::Ok, seen.results.at("g").outcome.kind);
    EXPECT_EQ(TestOutcome::Kind::Ok, seen.results.at("f").outcome.kind);
}

// A crash that happens only beside other tests leaves every suspect passing
// alone: nobody is blamed and the run still completes.
TEST(Supervisor, CrashThatNeedsCompanyLeavesEveryResult) {
    SimulatedSuite suite;
    suite.crash_records = false;
    suite.fates = {{"b", Fate::Crash}};
    suite.only_with_company = {{"b", true}};
    const Observed seen = supervise(suite, kNames);
    expect_each_once(seen, kNames);
    for (const std::string& name : kNames) EXPECT_EQ(TestOutcome::Kind::Ok, seen.results.at(name).outcome.kind) << name;
}

// A test past its limit ends the worker and fails with the limit it broke:
// its own limit wins over the run's.
TEST(Supervisor, TimedOutTestFailsAndTheRunGoesOn) {
    struct Case {
        std::optional<double> own_limit;
        std::string message;
    };
    const std::vector<Case> cases = {{std::nullopt, "timed out after 1.00s"}, {0.25, "timed out after 0.25s"}};
    for (const Case& c : cases) {
        SimulatedSuite suite;
        suite.fates = {{"b", Fate::Hang}};
        RunOptions options;
        options.timeout = Duration{1, 0};
        std::vector<TestCase> tests = tests_named(kNames);
        tests[1].descriptor.timeout_seconds = c.own_limit;
        const Observed seen = supervise(suite, kNames, options, std::move(tests));
        expect_each_once(seen, kNames);
        const FinishedTest& hung = seen.results.at("b");
        EXPECT_EQ(c.message, hung.outcome.message);
        EXPECT_EQ(FailureCause::Timeout, hung.outcome.cause);
        EXPECT_EQ(1, seen.kills);
        ASSERT_EQ(2u, seen.launches.size());
        // a finished before b stopped it; c was beside b and runs again.
        EXPECT_EQ((std::vector<std::string>{"c", "d", "e", "f", "g"}), seen.launches[1].names);
    }
}

// A worker that dies before it starts anything cannot take the run down
// with it: the first test it was given takes the blame, and the rest go on.
TEST(Supervisor, WorkerDyingAtStartBlamesItsFirstTest) {
    SimulatedSuite suite;
    Observed seen;
    Clock::time_point clock{};
    SupervisorSettings settings;
    settings.now = [&clock] { return clock; };
    int kills = 0;
    settings.start_worker = [&](const WorkerLaunch& launch) -> IoResult<std::unique_ptr<WorkerHandle>> {
        seen.launches.push_back(launch);
        if (seen.launches.size() == 1) {
            // Ends at once: the names were never read.
            SimulatedSuite* none = &suite;
            auto worker = std::make_unique<ScriptedWorker>(*none, WorkerLaunch{}, clock, kills);
            return std::unique_ptr<WorkerHandle>(std::move(worker));
        }
        return std::unique_ptr<WorkerHandle>(std::make_unique<ScriptedWorker>(suite, launch, clock, kills));
    };
    RunOptions options;
    options.recover = true;
    std::map<std::string, FinishedTest> results;
    ASSERT_TRUE(execute_supervised(options, tests_named({"x", "y"}), [&](const RunEvent& event) {
        if (const auto* finished = std::get_if<TestFinished>(&event)) {
            results[std::string(finished->completed.descriptor.name.text())] = finished->completed;
        }
        return IoStatus::ok();
    }, settings).is_ok());
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ("crashed: exited with status 0", results.at("x").outcome.message);
    EXPECT_EQ(TestOutcome::Kind::Ok, results.at("y").outcome.kind);
}

// Fail-fast stops at the first failure, crash included: no new worker.
TEST(Supervisor, FailFastStopsAtTheFirstFailure) {
    SimulatedSuite suite;
    suite.fates = {{"b", Fate::Crash}};
    RunOptions options;
    options.fail_fast = true;
    const Observed seen = supervise(suite, kNames, options);
    EXPECT_EQ(1u, seen.launches.size());
    EXPECT_EQ(TestOutcome::Kind::FailedMessage, seen.results.at("b").outcome.kind);
    EXPECT_EQ(0u, seen.results.count("d"));
}

// The bookkeeping on its own: who is blamed when a worker ends.
TEST(RecoveryBookTest, WorkerEndingVerdicts) {
    struct Case {
        std::vector<std::string> started;
        std::optional<std::string> record;
        std::optional<std::string> blamed;
        std::vector<std::string> suspects;
    };
    const std::vector<Case> cases = {
        {{"a"}, std::nullopt, "a", {}},
        {{"a", "b"}, std::string("b"), "b", {}},
        {{"a", "b"}, std::nullopt, std::nullopt, {"a", "b"}},
        // A record naming a test that is not running is not trusted.
        {{"a", "b"}, std::string("z"), std::nullopt, {"a", "b"}},
        {{}, std::nullopt, "a", {}},
    };
    for (const Case& c : cases) {
        RecoveryBook book({"a", "b", "c"});
        (void)book.next_batch();
        for (const std::string& name : c.started) book.started(name);
        if (c.record) book.crash_record(*c.record);
        const RecoveryBook::Verdict verdict = book.worker_ended();
        EXPECT_EQ(c.blamed, verdict.blamed);
        EXPECT_EQ(c.suspects, verdict.suspects);
        const RecoveryBook::Batch next = book.next_batch();
        if (!c.suspects.empty()) {
            EXPECT_TRUE(next.alone);
            EXPECT_EQ(std::vector<std::string>{c.suspects.front()}, next.names);
        } else {
            EXPECT_FALSE(next.alone);
            EXPECT_EQ(2u, next.names.size());
        }
    }
}

// Round after round, a worker that dies before it starts anything blames the
// first test of its own batch, and the run ends once every test is settled.
TEST(RecoveryBookTest, EveryRoundBlamesItsOwnFirstTest) {
    RecoveryBook book({"a", "b", "c"});
    std::vector<std::string> blamed;
    while (!book.done()) {
        (void)book.next_batch();
        const RecoveryBook::Verdict verdict = book.worker_ended();
        ASSERT_TRUE(verdict.blamed.has_value());
        blamed.push_back(*verdict.blamed);
        ASSERT_LE(blamed.size(), 3u);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), blamed);
    // Results of names the run does not have change nothing.
    RecoveryBook other({"x"});
    (void)other.next_batch();
    other.started("y");
    EXPECT_TRUE(other.finished("y"));
    EXPECT_FALSE(other.done());
    EXPECT_EQ(std::vector<std::string>{"x"}, other.next_batch().names);
}

// The supervisor keeps what it knows of each test at the test's place in
// the book's order.
TEST(RecoveryBookTest, PlacesEachNameByItsFirstPosition) {
    const RecoveryBook book({"a", "b", "a", "c"});
    const std::vector<std::pair<std::string, std::size_t>> cases = {{"a", 0}, {"b", 1}, {"c", 3}, {"d", 4}, {"", 4}};
    for (const auto& [name, place] : cases) EXPECT_EQ(place, book.place(name)) << name;
}

// When the parent reads a worker's stream: a pause between reads while
// results are still to come, none before the first read, after a large read
// or once every result is in.
TEST(ReadPacingTest, PausesOnlyWhileResultsAreStillToCome) {
    using std::chrono::nanoseconds;
    constexpr nanoseconds kPause{4'000'000};
    constexpr std::size_t kSmall = 100;
    constexpr std::size_t kLarge = ReadPacing::kLargeRead;
    struct Read {
        std::size_t bytes;
        std::size_t results;
        nanoseconds pause_after;
    };
    struct Case {
        const char* what;
        std::size_t results;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"a trickle gathers", 3, {{kSmall, 0, kPause}, {kSmall, 1, kPause}, {kSmall, 1, kPause}}},
        {"a large read is followed at once, a small one is not",
         100,
         {{kLarge, 50, nanoseconds::zero()}, {kLarge - 1, 10, kPause}, {kLarge + 1, 10, nanoseconds::zero()}}},
        {"the last result ends the pauses",
         2,
         {{kSmall, 1, kPause}, {kSmall, 1, nanoseconds::zero()}, {1, 0, nanoseconds::zero()}}},
        {"more results than expected", 1, {{kSmall, 3, nanoseconds::zero()}}},
        {"a worker with no tests", 0, {{kSmall, 0, nanoseconds::zero()}}},
    };
    for (const Case& c : cases) {
        ReadPacing pacing(c.results, kPause);
        EXPECT_EQ(nanoseconds::zero(), pacing.pause()) << c.what << ": before the first read";
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            pacing.after_read(c.reads[i].bytes, c.reads[i].results);
            EXPECT_EQ(c.reads[i].pause_after, pacing.pause()) << c.what << ", after read " << i;
        }
    }
}

// When no worker can be started, every test fails, once, with the reason,
// as a crash; the run goes on to its end.
TEST(Supervisor, WorkerThatCannotStartFailsEachTestWithTheReason) {
    const platform::Error error = platform::Error::custom(platform::ErrorKind::Other, "no processes left");
    SupervisorSettings settings;
    int launches = 0;
    settings.start_worker = [&](const WorkerLaunch&) -> IoResult<std::unique_ptr<WorkerHandle>> {
        ++launches;
        return error;
    };
    RunOptions options;
    options.recover = true;
    std::map<std::string, FinishedTest> results;
    const IoStatus status = execute_supervised(options, tests_named({"a", "b"}), [&](const RunEvent& event) {
        if (const auto* finished = std::get_if<TestFinished>(&event)) {
            EXPECT_TRUE(results.emplace(std::string(finished->completed.descriptor.name.text()), finished->completed).second);
        }
        return IoStatus::ok();
    }, settings);
    EXPECT_TRUE(status.is_ok());
    EXPECT_EQ(1, launches);
    ASSERT_EQ(2u, results.size());
    for (const auto& [name, result] : results) {
        EXPECT_EQ(TestOutcome::Kind::FailedMessage, result.outcome.kind) << name;
        EXPECT_EQ("could not start a worker process: " + error.diagnostic(), result.outcome.message) << name;
        EXPECT_EQ(FailureCause::Crash, result.outcome.cause) << name;
    }
}

TEST(Supervisor, DescribesWorkerEndings) {
    EXPECT_EQ("timed out after 2.50s", timeout_message(Duration{2, 500'000'000}));
    EXPECT_EQ("exited with status 3", describe_worker_ending(3, 0));
    EXPECT_EQ("exited with status 0", describe_worker_ending(0, 0));
    EXPECT_EQ("exited with status 3221225471", describe_worker_ending(0xBFFFFFFFu, 0));
    EXPECT_EQ("0xC0000005 access violation", describe_worker_ending(0xC0000005u, 0));
    EXPECT_EQ("0xC0000123", describe_worker_ending(0xC0000123u, 0));
}

}  // namespace
}  // namespace runner
