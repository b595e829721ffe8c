// The test model, the runner's side (runner/model.hpp has what a test is):
// how a test is numbered within a run, how it ended, the events of a run and
// helpers over the public types. model/model.cpp implements both headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/duration.hpp"
#include "runner/model.hpp"

namespace runner {

// The name's text, padded with spaces to `width` bytes when `padding` is
// PadRight and the text is shorter; never truncated.
std::string aligned_name_text(const TestDescriptor& descriptor, std::size_t width, NameAlign padding);

// "should panic", "compile fail", "compile" or "" (no label).
std::string_view test_mode_label(const TestDescriptor& descriptor);

inline bool is_bench_kind(const TestFunction& f) {
    return std::holds_alternative<PlainBench>(f) || std::holds_alternative<OwnedBench>(f);
}
inline bool is_owned_kind(const TestFunction& f) { return f.index() >= 3; }

// Padding a name gets at selection: PadRight for the two Bench kinds only.
inline NameAlign function_padding(const TestFunction& f) {
    return is_bench_kind(f) ? NameAlign::PadRight : NameAlign::None;
}

// Bench -> BenchAsTest (plain and owned), same body; other kinds unchanged.
TestFunction bench_as_test(TestFunction f);

using TestNumber = std::size_t;

// ---------------------------------------------------------------------------
// Outcomes and events
// ---------------------------------------------------------------------------

struct BenchFigures {
    SampleSummary ns_iter_summ;
    std::size_t mib_per_second = 0;
};

// What ended a failed test. The console formats show only the outcome's
// kind and message; the report files (the JUnit file's failure type, the
// annotations) tell a timeout or a crash from a failed check.
enum class FailureCause : std::uint8_t {
    Check = 0,    // a failed check, a panic or a failing result
    Timeout = 1,  // stopped after its time limit
    Crash = 2,    // its process died under it (signal, abort, exception code)
};

struct TestOutcome {
    enum class Kind : std::uint8_t { Ok = 0, Failed = 1, FailedMessage = 2, Ignored = 3, Bench = 4, TimeLimitFailed = 5 };

    // Defined once in model.cpp rather than inlined at every copy.
    TestOutcome();
    TestOutcome(Kind k, std::string m, BenchFigures f);
    TestOutcome(const TestOutcome&);
    TestOutcome(TestOutcome&&) noexcept;
    TestOutcome& operator=(const TestOutcome&);
    TestOutcome& operator=(TestOutcome&&) noexcept;
    ~TestOutcome();

    Kind kind = Kind::Ok;
    std::string message;   // FailedMessage
    BenchFigures bench;    // Bench
    FailureCause cause = FailureCause::Check;  // meaningful when is_failure()

    static TestOutcome ok() { return {Kind::Ok, {}, {}}; }
    static TestOutcome failed() { return {Kind::Failed, {}, {}}; }
    static TestOutcome failed_message(std::string m) { return {Kind::FailedMessage, std::move(m), {}}; }
    static TestOutcome ignored() { return {Kind::Ignored, {}, {}}; }
    static TestOutcome bench_result(BenchFigures f) { return {Kind::Bench, {}, f}; }
    static TestOutcome time_limit_failed() { return {Kind::TimeLimitFailed, {}, {}}; }

    bool is_failure() const {
        return kind == Kind::Failed || kind == Kind::FailedMessage || kind == Kind::TimeLimitFailed;
    }
};

// One earlier run of a test that was run again (retries): how it ended,
// how long it took and what it wrote.
struct TestAttempt {
    // Defined once in model.cpp rather than inlined at every copy.
    TestAttempt();
    TestAttempt(TestOutcome o, std::optional<Duration> t, std::string out);
    TestAttempt(const TestAttempt&);
    TestAttempt(TestAttempt&&) noexcept;
    TestAttempt& operator=(const TestAttempt&);
    TestAttempt& operator=(TestAttempt&&) noexcept;
    ~TestAttempt();

    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string stdout_bytes;
};

struct FinishedTest {
    // Defined once in model.cpp rather than inlined at every copy.
    FinishedTest();
    FinishedTest(TestNumber id, TestDescriptor d, TestOutcome o, std::optional<Duration> t = {},
                 std::string out = {}, std::vector<TestAttempt> attempts = {});
    FinishedTest(const FinishedTest&);
    FinishedTest(FinishedTest&&) noexcept;
    FinishedTest& operator=(const FinishedTest&);
    FinishedTest& operator=(FinishedTest&&) noexcept;
    ~FinishedTest();

    TestNumber test_id = 0;
    TestDescriptor descriptor;
    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string stdout_bytes;  // captured standard output and error, in write order
    // The failed attempts before the one `outcome` describes, oldest first;
    // empty unless retries are on. A passing test with any is flaky.
    std::vector<TestAttempt> failed_attempts;

    bool is_flaky() const { return !failed_attempts.empty() && !outcome.is_failure(); }
};

struct RunStart {
    std::size_t test_count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};
struct TestStart { TestDescriptor descriptor; };
struct TestFinished {
    FinishedTest completed;
    // The engine starts the next test right after this result, with nothing
    // run in between: its TestStart is the next event. A report may write
    // this result together with that start.
    bool next_start_follows = false;
    // Another test's result, already in, is the next event: a parallel run
    // found several finished at once. A report may write both together.
    bool next_result_follows = false;
};
// A test is still running when the long-running limit has passed since its
// start; `limit` is the limit the engine applied, which the report names.
struct TestTimeout {
    TestDescriptor descriptor;
    Duration limit;
};
struct FilteredOut { std::size_t count = 0; };

using RunEvent = std::variant<RunStart, TestStart, TestFinished, TestTimeout, FilteredOut>;

}  // namespace runner
