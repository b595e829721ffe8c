#include "run/bench_run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "model/model.hpp"
#include "run/capture.hpp"
#include "runner/failure.hpp"
#include "model/stats.hpp"
#include "run/stream_reset.hpp"
#include "run/thread_start.hpp"

namespace runner {

namespace {

// floor(a * b / d) for d > 0, saturating at the largest integer. The product
// is formed in 128 bits (two 64-bit halves) and divided bit by bit.
std::uint64_t mul_div_saturating(std::uint64_t a, std::uint64_t b, std::uint64_t d) {
    const std::uint64_t mask = 0xFFFFFFFFu;
    const std::uint64_t a_lo = a & mask, a_hi = a >> 32, b_lo = b & mask, b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo;
    const std::uint64_t hi_lo = a_hi * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi;
    const std::uint64_t hi_hi = a_hi * b_hi;
    const std::uint64_t cross = (lo_lo >> 32) + (hi_lo & mask) + (lo_hi & mask);
    std::uint64_t lo = (cross << 32) | (lo_lo & mask);
    std::uint64_t hi = hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (cross >> 32);
    if (hi >= d) return std::numeric_limits<std::uint64_t>::max();  // quotient needs more than 64 bits
    // Long division of (hi:lo) by d; hi < d holds throughout.
    std::uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (hi >> 63) != 0;
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        quotient <<= 1;
        if (carry || hi >= d) {
            hi -= d;
            quotient |= 1;
        }
    }
    return quotient;
}

}  // namespace

std::uint64_t median_nanos(double median) {
    if (std::isnan(median) || median <= 0.0) return 0;
    // 2^64 as a double; anything at or above it does not fit.
    if (median >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(median);
}

std::uint64_t throughput_mb_per_second(std::uint64_t bytes_per_iteration, double median) {
    const std::uint64_t ns = std::max<std::uint64_t>(median_nanos(median), 1);
    return mul_div_saturating(bytes_per_iteration, 1000, ns);
}

namespace {

// Calls a benchmark body of any benchmark kind with `context`. A plain test
// function is called as it is (it takes no handle).
TestResult call_body(const TestFunction& body, BenchContext& context) {
    return std::visit(
        [&context](const auto& f) -> TestResult {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, PlainTest> || std::is_same_v<F, OwnedTest>) {
                return f.fn();
            } else {
                return f.fn(context);
            }
        },
        body);
}

}  // namespace

void run_bench(TestNumber test_id, const TestDescriptor& descriptor, const TestFunction& body,
               const CompletionSender& sender, bool capture) {
    run_bench(test_id, descriptor, body, sender, capture, MeasureBudget{});
}

void run_bench(TestNumber test_id, const TestDescriptor& descriptor, const TestFunction& body,
               const CompletionSender& sender, bool capture, const MeasureBudget& budget) {
    BenchContext context(BenchContext::Mode::Measure, budget);
    auto buffer = std::make_shared<CaptureBuffer>();
    reset_test_streams();
    SharedCapture previous = capture ? set_capture(buffer) : current_capture();

    bool body_failed = false;
    std::optional<FailurePayload> payload = catch_test_failure([&] {
        TestResult result = call_body(body, context);
        body_failed = !result.is_success();
    });

    if (capture) set_capture(std::move(previous));

    FinishedTest finished;
    finished.test_id = test_id;
    finished.descriptor = descriptor;
    // A failing benchmark is Failed whatever its panic expectation says.
    if (payload || body_failed) {
        finished.outcome = TestOutcome::failed();
    } else if (const std::optional<SampleSummary>& summary = context.summary()) {
        BenchFigures figures;
        figures.ns_iter_summ = *summary;
        figures.mib_per_second =
            static_cast<std::size_t>(throughput_mb_per_second(context.bytes_per_iteration, summary->median));
        finished.outcome = TestOutcome::bench_result(figures);
    } else {
        // The body never measured: a result of zeros, not a failure.
        BenchFigures figures;
        figures.ns_iter_summ = summarize_samples({0.0});
        figures.mib_per_second = 0;
        finished.outcome = TestOutcome::bench_result(figures);
    }
    buffer->close();
    finished.stdout_bytes = buffer->contents();
    (void)sender.send(std::move(finished));
}

TestResult run_bench_once(const TestFunction& body) {
    BenchContext context(BenchContext::Mode::SinglePass);
    return call_body(body, context);
}

}  // namespace runner
