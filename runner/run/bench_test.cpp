/*
 * Tests the throughput arithmetic and the benchmark runner. They check how `median_nanos` and
 * `throughput_mb_per_second` round and saturate, and which outcome, figures and captured output
 * `run_bench` reports for each kind of body. They also check how `BenchContext::measure`
 * calibrates, samples and clips outliers under a budget, and that `run_bench_once` passes results
 * and failure signals straight through. `bench_run` drives `run_bench` through a channel, and
 * `StepClock` swaps in a clock that only the measured routine moves, so the figures come out
 * exact.
 */
#include "runner/bench.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "model/model.hpp"
#include "report/bench_line.hpp"
#include "run/bench_run.hpp"
#include "run/channel.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"
#include "model/stats.hpp"

namespace runner {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TestDescriptor bench_descriptor(const char* name) {
    TestDescriptor d;
    d.name = CaseName::static_name(name);
    return d;
}

// A 20 µs sample target, five samples and a 50 ms cap keep each measured run short; `StepClock`
// starts from this budget too.
MeasureBudget tiny_budget() {
    MeasureBudget tiny;
    tiny.sample_target = std::chrono::microseconds(20);
    tiny.max_samples = 5;
    tiny.max_total = std::chrono::milliseconds(50);
    return tiny;
}

// `run_bench` sends its one record on the calling thread before it returns, so a zero timeout is
// enough. A missing record fails the test, and an empty `FinishedTest` comes back so that later
// checks fail rather than crash.
FinishedTest bench_run(const TestFunction& body, bool capture = true,
                       const TestDescriptor& descriptor = bench_descriptor("b"),
                       const MeasureBudget& budget = tiny_budget()) {
    auto [sender, receiver] = Channel<FinishedTest>::make();
    run_bench(3, descriptor, body, sender, capture, budget);
    std::optional<FinishedTest> f = receiver.recv_timeout(std::chrono::seconds(0));
    EXPECT_TRUE(f.has_value()) << "run_bench sent nothing";
    return f.value_or(FinishedTest{});
}

// A clock that moves only when the measured routine moves it, so that a
// benchmark's figures come out exact.
class StepClock {
public:
    // Const because only the shared counter changes, not the pointer: every copy of a `StepClock`
    // advances and reads the same time.
    void advance(std::int64_t nanoseconds) const { *now_ += nanoseconds; }
    // The `now` lambda holds the same `shared_ptr` as the copies captured by the routine.
    // `run_batch` therefore measures exactly the nanoseconds the routine advanced, and the time
    // spent between batches is zero.
    MeasureBudget budget() const {
        MeasureBudget budget = tiny_budget();
        budget.now = [now = now_] {
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*now));
        };
        return budget;
    }

private:
    std::shared_ptr<std::int64_t> now_ = std::make_shared<std::int64_t>(0);
};

// ---------------------------------------------------------------------------
// Throughput arithmetic
// ---------------------------------------------------------------------------

TEST(BenchArithmetic, MedianNanosTruncatesAndSaturates) {
    struct Case {
        double median;
        std::uint64_t expected;
    };
    // Truncates toward zero, and any value at or below zero gives 0, including -0.0, NaN and
    // -infinity. 1.8e19 is still below 2^64 (about 1.8447e19), so it converts; 2^64 and above
    // saturate.
    const std::vector<Case> cases = {
        {512.0, 512},
        {512.99, 512},
        {0.5, 0},
        {0.0, 0},
        {-0.0, 0},
        {-3.0, 0},
        {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1.8e19, 18000000000000000000u},
        {18446744073709551616.0, kMax},  // 2^64
        {1e30, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const Case& c : cases) {
        // Labels any failure with the input median.
        SCOPED_TRACE(c.median);
        EXPECT_EQ(median_nanos(c.median), c.expected);
    }
}

TEST(BenchArithmetic, ThroughputIsBytesTimesThousandOverNanosRoundedDown) {
    struct Case {
        std::uint64_t bytes;
        double median;
        std::uint64_t expected;
    };
    const std::uint64_t two_60 = std::uint64_t{1} << 60;
    // Worked: 1024 * 1000 / 512 = 2000. A median of 0.5 truncates to 0, which `max` lifts to 1,
    // giving 1024000. For (kMax, 1000) the high half of the product is 999 < 1000, so the exact
    // quotient kMax comes back. For (2^60, 3) the high half is 1000 >> 4 = 62 >= 3, so it
    // saturates.
    const std::vector<Case> cases = {
        {1024, 512.0, 2000},
        {1024, 0.5, 1024000},            // below 1 ns counts as 1 ns
        {1024, std::nan(""), 1024000},   // so does NaN
        {1024, -7.0, 1024000},           // and a negative median
        {1000, 3.0, 333333},             // rounded down
        {0, 512.0, 0},
        {1, 1e30, 0},                    // the median saturates, the quotient is 0
        {kMax, 1000.0, kMax},            // product beyond 64 bits, quotient fits exactly
        {kMax, 1001.0, 18428315757951600014u},  // floor((2^64-1) * 1000 / 1001)
        {two_60, 1e6, 1152921504606846},        // floor(2^60 / 1000)
        {two_60, 3.0, kMax},             // the quotient does not fit: saturates
        {kMax, 1.0, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes at " + std::to_string(c.median) + " ns");
        EXPECT_EQ(throughput_mb_per_second(c.bytes, c.median), c.expected);
    }
}

// ---------------------------------------------------------------------------
// run_bench
// ---------------------------------------------------------------------------

TEST(RunBench, BodyThatNeverMeasuresGivesZeros) {
    // The body never calls `measure`, so the summary stays empty and `run_bench` builds one from a
    // single 0.0 sample. Its deviation percentages come out NaN, and `run_bench` never sets
    // `exec_time`.
    FinishedTest f = bench_run(PlainBench{[](BenchContext&) { return TestResult::success(); }});
    EXPECT_EQ(f.test_id, 3u);
    EXPECT_EQ(f.descriptor.name.text(), "b");
    ASSERT_EQ(f.outcome.kind, TestOutcome::Kind::Bench);
    const SampleSummary& s = f.outcome.bench.ns_iter_summ;
    EXPECT_EQ(s.median, 0.0);
    EXPECT_EQ(s.minimum, 0.0);
    EXPECT_EQ(s.maximum, 0.0);
    EXPECT_EQ(s.sum, 0.0);
    EXPECT_TRUE(std::isnan(s.std_deviation_pct));
    EXPECT_TRUE(std::isnan(s.median_deviation_pct));
    EXPECT_EQ(f.outcome.bench.mib_per_second, 0u);
    EXPECT_FALSE(f.exec_time.has_value());
    EXPECT_EQ(format_bench_line(f.outcome.bench), "          0.00 ns/iter (+/- 0.00)");
}

TEST(RunBench, ThroughputComesFromTheMedianAndTheDeclaredBytes) {
    // Every call of the routine takes exactly 512 ns on the benchmark's clock.
    const StepClock clock;
    // Traced with the tiny budget: the first batch of one call takes 512 ns, below the 20000 ns
    // target. Growth gives 1 * 20000 / 512 * 1.2 = 46.875, so n = 46, and that batch takes 23552
    // ns, which ends calibration. Each of the five samples is then 23552 / 46 = 512 ns.
    FinishedTest f = bench_run(OwnedBench{[clock](BenchContext& b) {
                                   b.bytes_per_iteration = 1024;
                                   b.measure([clock] { clock.advance(512); });
                                   return TestResult::success();
                               }},
                               true, bench_descriptor("b"), clock.budget());
    ASSERT_EQ(f.outcome.kind, TestOutcome::Kind::Bench);
    EXPECT_EQ(f.outcome.bench.ns_iter_summ.median, 512.0);
    EXPECT_EQ(f.outcome.bench.mib_per_second, 2000u);
    EXPECT_TRUE(format_bench_line(f.outcome.bench).ends_with(" = 2000 MB/s"));

    // A quarter of a nanosecond per call: below 1 ns counts as 1 ns.
    const StepClock quarter;
    auto calls = std::make_shared<std::uint64_t>(0);
    // The first batch reads 0 ns, so n jumps a hundredfold to 100 (25 ns). It is then capped at
    // another hundredfold to 10000 (2500 ns), and next scaled by 9.6 to 96000, which takes 24000
    // ns. 96000 is a multiple of 4, so every sample is 24000 / 96000 = 0.25 ns. That median
    // truncates to 0 and counts as 1 ns: 1024 * 1000 = 1024000.
    FinishedTest fast = bench_run(OwnedBench{[quarter, calls](BenchContext& b) {
                                      b.bytes_per_iteration = 1024;
                                      b.measure([quarter, calls] {
                                          if (++*calls % 4 == 0) quarter.advance(1);
                                      });
                                      return TestResult::success();
                                  }},
                                  true, bench_descriptor("b"), quarter.budget());
    ASSERT_EQ(fast.outcome.kind, TestOutcome::Kind::Bench);
    EXPECT_EQ(fast.outcome.bench.ns_iter_summ.median, 0.25);
    EXPECT_EQ(fast.outcome.bench.mib_per_second, 1024000u);
}

TEST(RunBench, FailingBodyIsFailedEvenWhenAFailureIsExpected) {
    TestDescriptor should_panic = bench_descriptor("expects_failure");
    should_panic.panic_expectation = PanicExpectation::expected();

    // `fail` raises a failure signal, which `run_bench` catches. The outcome is Failed with an
    // empty message despite the expected panic, and the report lands in the captured output.
    FinishedTest raised = bench_run(PlainBench{[](BenchContext&) -> TestResult { fail("bench broke"); }}, true,
                                    should_panic);
    EXPECT_EQ(raised.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_EQ(raised.outcome.message, "");
    // The failure report is in the captured output; the thread is this one.
    EXPECT_NE(raised.stdout_bytes.find("\nthread '" + current_thread_name() + "' ("), std::string::npos)
        << raised.stdout_bytes;
    EXPECT_NE(raised.stdout_bytes.find(":\nbench broke\n"), std::string::npos) << raised.stdout_bytes;
    EXPECT_FALSE(raised.exec_time.has_value());

    // A returned failure also wins over the summary that `measure` already stored.
    FinishedTest returned = bench_run(PlainBench{[](BenchContext& b) {
                                          b.measure([] {});
                                          return TestResult::failure("bad result");
                                      }},
                                      true, should_panic);
    EXPECT_EQ(returned.outcome.kind, TestOutcome::Kind::Failed);
}

TEST(RunBench, CapturesWhatTheBodyPrintsAndRestoresTheSlot) {
    // Requires this thread to start with no capture buffer, since the test checks that the slot is
    // empty again afterwards.
    ASSERT_EQ(current_capture(), nullptr);
    FinishedTest f = bench_run(PlainBench{[](BenchContext& b) {
        print_out("out ");
        print_err("err");
        b.measure([] {});
        return TestResult::success();
    }});
    // Standard output and standard error go into one buffer, in write order.
    EXPECT_EQ(f.stdout_bytes, "out err");
    EXPECT_EQ(current_capture(), nullptr);

    // Without capture nothing is collected, and the slot stays as it was.
    auto outer = std::make_shared<CaptureBuffer>();
    set_capture(outer);
    // With capture off, `run_bench` neither installs nor restores a buffer. The body's print goes
    // to the outer buffer, and the record carries the fresh buffer, which stays empty.
    FinishedTest uncaptured = bench_run(PlainBench{[](BenchContext&) {
                                            print_out("to the outer buffer");
                                            return TestResult::success();
                                        }},
                                        false);
    EXPECT_EQ(current_capture(), outer);
    set_capture(nullptr);
    EXPECT_EQ(uncaptured.stdout_bytes, "");
    EXPECT_EQ(outer->contents(), "to the outer buffer");
}

TEST(RunBench, MeasuredRoutineGivesNanosecondsPerIteration) {
    // Runs on the real steady clock with the tiny budget.
    FinishedTest f = bench_run(PlainBench{[](BenchContext& b) {
        // Spins rather than sleeps: short sleeps are coarse on some platforms.
        b.measure([] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (std::chrono::steady_clock::now() < until) {
            }
        });
        return TestResult::success();
    }});
    ASSERT_EQ(f.outcome.kind, TestOutcome::Kind::Bench);
    const SampleSummary& s = f.outcome.bench.ns_iter_summ;
    // Every call spins at least 200 µs, that is 200000 ns, so no per-iteration figure can fall
    // below it.
    EXPECT_GE(s.minimum, 200'000.0);
    EXPECT_LE(s.minimum, s.median);
    EXPECT_LE(s.median, s.maximum);
    // 50e6 ns is the tiny budget's whole 50 ms cap.
    EXPECT_LT(s.median, 50e6);  // the sleep, not the whole budget
}

// ---------------------------------------------------------------------------
// measure
// ---------------------------------------------------------------------------

TEST(Measure, SinglePassRunsTheRoutineOnceAndSetsNothing) {
    // Single-pass mode calls the routine directly and never touches the stored state.
    BenchContext context(BenchContext::Mode::SinglePass);
    int calls = 0;
    context.measure([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(context.summary().has_value());
}

TEST(Measure, TakesTheBudgetedNumberOfSamples) {
    // A zero sample target makes one iteration a sample: one calibration
    // batch, then exactly max_samples samples.
    MeasureBudget budget;
    // With a zero target the calibration loop's `took < sample_target` check fails after the first
    // batch, so n stays 1. Ten seconds never cut sampling short, which gives 1 + 7 calls.
    budget.sample_target = std::chrono::nanoseconds(0);
    budget.max_samples = 7;
    budget.max_total = std::chrono::seconds(10);
    BenchContext context(BenchContext::Mode::Measure, budget);
    int calls = 0;
    context.measure([&] { ++calls; });
    EXPECT_EQ(calls, 1 + 7);
    ASSERT_TRUE(context.summary().has_value());
    EXPECT_GE(context.summary()->minimum, 0.0);
}

// Calibration keeps growing n until a single batch lasts 500 µs. At a few nanoseconds a call, each
// of the three samples therefore runs far more than 1000 calls.
TEST(Measure, CalibratesBatchesToTheSampleTarget) {
    MeasureBudget budget;
    budget.sample_target = std::chrono::microseconds(500);
    budget.max_samples = 3;
    budget.max_total = std::chrono::seconds(10);
    BenchContext context(BenchContext::Mode::Measure, budget);
    long long calls = 0;
    context.measure([&] {
        ++calls;
        black_box(calls);
    });
    // A call takes a few nanoseconds, so a 0.5 ms sample needs many of them.
    EXPECT_GT(calls, 3 * 1000);
    ASSERT_TRUE(context.summary().has_value());
    EXPECT_LT(context.summary()->median, 500'000.0);
}

TEST(Measure, SlowRoutineStopsAtTheTimeBudgetWithOneSample) {
    // The first one-call batch sleeps 10 ms, past the 5 ms cap, so calibration stops. Its figure
    // becomes the only sample, with minimum equal to maximum.
    MeasureBudget budget;
    budget.sample_target = std::chrono::milliseconds(1);
    budget.max_samples = 50;
    budget.max_total = std::chrono::milliseconds(5);
    BenchContext context(BenchContext::Mode::Measure, budget);
    int calls = 0;
    context.measure([&] {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(context.summary().has_value());
    EXPECT_GE(context.summary()->median, 10e6);
    EXPECT_EQ(context.summary()->minimum, context.summary()->maximum);
}

TEST(Measure, OneOutlierDoesNotWidenTheSpread) {
    // With a zero target each sample is one call. Call 1 is calibration, so call 4 is the third
    // sample.
    MeasureBudget budget;
    budget.sample_target = std::chrono::nanoseconds(0);
    budget.max_samples = 40;
    budget.max_total = std::chrono::seconds(10);
    BenchContext context(BenchContext::Mode::Measure, budget);
    int calls = 0;
    context.measure([&] {
        // The third sample is a hundred times slower than the others.
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(calls == 4 ? 100 : 1));
    });
    ASSERT_TRUE(context.summary().has_value());
    // Forty samples are winsorized at the 95th percentile: rank 0.95 * 39 = 37.05 lies between the
    // two largest ~1 ms values. The 100 ms outlier at index 39 is therefore clipped to about 1 ms.
    EXPECT_LT(context.summary()->maximum, 50e6);
}

// ---------------------------------------------------------------------------
// run_bench_once
// ---------------------------------------------------------------------------

TEST(RunBenchOnce, RunsTheBodyWithASinglePassHandleAndReturnsItsResult) {
    // The lambdas capture nothing, so the statics carry what they observe; `calls` is reset so a
    // rerun starts from zero.
    static int calls = 0;
    static BenchContext::Mode seen = BenchContext::Mode::Measure;
    calls = 0;
    TestResult ok = run_bench_once(PlainBenchAsTest{[](BenchContext& b) {
        seen = b.mode();
        // The byte count has no effect in single-pass mode, since nothing is measured.
        b.bytes_per_iteration = 99;
        b.measure([] { ++calls; });
        return TestResult::success();
    }});
    EXPECT_TRUE(ok.is_success());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, BenchContext::Mode::SinglePass);

    TestResult failed = run_bench_once(OwnedBenchAsTest{[](BenchContext&) { return TestResult::failure("nope"); }});
    ASSERT_FALSE(failed.is_success());
    EXPECT_EQ(failed.message(), "nope");

    // A failure signal goes through to the caller's boundary.
    std::optional<FailurePayload> payload = catch_failure([] {
        (void)run_bench_once(PlainBenchAsTest{[](BenchContext&) -> TestResult { fail("raised"); }});
    });
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload_text(*payload), std::optional<std::string_view>("raised"));
}

}  // namespace
}  // namespace runner
