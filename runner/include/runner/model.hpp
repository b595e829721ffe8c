// The test model: how a registered test is described, what runs it, how it
// is numbered within a run, how it ended, and the events of a run. Plain
// value types; none of them does input or output.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/duration.hpp"

namespace runner {

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

enum class NameAlign : std::uint8_t { None = 0, PadRight = 1 };

// A test's name: static text (shared, lives as long as the program), owned
// text, or either of those plus a padding (the Aligned form).
class CaseName {
public:
    enum class Form : std::uint8_t { Static = 0, Owned = 1, Aligned = 2 };

    CaseName() = default;  // the empty static name
    // A null pointer gives the empty name.
    static CaseName static_name(const char* text) {
        CaseName n;
        n.form_ = Form::Static;
        n.static_text_ = text != nullptr ? text : "";
        return n;
    }
    static CaseName owned(std::string text) {
        CaseName n;
        n.form_ = Form::Owned;
        n.static_text_ = nullptr;
        n.owned_text_ = std::move(text);
        return n;
    }

    Form form() const { return form_; }
    std::string_view text() const {
        return static_text_ != nullptr ? std::string_view(static_text_) : std::string_view(owned_text_);
    }
    // None for Static and Owned; the stored padding for Aligned.
    NameAlign padding() const { return form_ == Form::Aligned ? align_ : NameAlign::None; }
    // Whether the text is static (shared) rather than owned.
    bool has_static_text() const { return static_text_ != nullptr; }

    friend CaseName realign_name(const CaseName& name, NameAlign padding);

private:
    Form form_ = Form::Static;
    const char* static_text_ = "";
    std::string owned_text_;
    NameAlign align_ = NameAlign::None;
};

// An Aligned name with the same text and the given padding; static text
// stays shared, owned text is copied.
inline CaseName realign_name(const CaseName& name, NameAlign padding) {
    CaseName n = name;
    n.form_ = CaseName::Form::Aligned;
    n.align_ = padding;
    return n;
}

// ---------------------------------------------------------------------------
// Descriptor
// ---------------------------------------------------------------------------

enum class TestKind : std::uint8_t { Unit = 0, Integration = 1, Documentation = 2, Unknown = 3 };

struct PanicExpectation {
    enum class Kind : std::uint8_t { NotExpected = 0, Expected = 1, ExpectedWithText = 2 };
    Kind kind = Kind::NotExpected;
    std::string_view text;  // the expected substring (static text), for ExpectedWithText

    static PanicExpectation not_expected() { return {}; }
    static PanicExpectation expected() { return {Kind::Expected, {}}; }
    static PanicExpectation expected_with_text(std::string_view t) { return {Kind::ExpectedWithText, t}; }
};

struct TestDescriptor {
    CaseName name;
    bool ignore = false;
    std::optional<std::string_view> ignore_message;  // static text
    std::string_view source_path;                     // static text
    std::size_t start_line = 0;
    std::size_t start_col = 0;
    std::size_t end_line = 0;
    std::size_t end_col = 0;
    PanicExpectation panic_expectation;
    bool expect_compile_failure = false;
    bool compile_only = false;
    TestKind kind = TestKind::Unknown;
};

// The name's text, padded with spaces to `width` bytes when `padding` is
// PadRight and the text is shorter; never truncated.
std::string aligned_name_text(const TestDescriptor& descriptor, std::size_t width, NameAlign padding);

// "should panic", "compile fail", "compile" or "" (no label).
std::string_view test_mode_label(const TestDescriptor& descriptor);

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

// What a test function returns: success, or a failure message.
class TestResult {
public:
    static TestResult success() { return TestResult{}; }
    static TestResult failure(std::string message) {
        TestResult r;
        r.failure_ = std::move(message);
        return r;
    }
    bool is_success() const { return !failure_.has_value(); }
    const std::string& message() const { return *failure_; }

private:
    std::optional<std::string> failure_;
};

// Converts a body's termination status code: 0 is success, anything else
// the failure "the test returned a termination value with a non-zero status
// code ({code}) which indicates a failure".
TestResult termination_result(int code);

class BenchContext;  // the measuring handle (bench.hpp)

using TestFn = TestResult (*)();
using BenchFn = TestResult (*)(BenchContext&);

struct PlainTest { TestFn fn; };
struct PlainBench { BenchFn fn; };
struct PlainBenchAsTest { BenchFn fn; };
struct OwnedTest { std::function<TestResult()> fn; };
struct OwnedBench { std::function<TestResult(BenchContext&)> fn; };
struct OwnedBenchAsTest { std::function<TestResult(BenchContext&)> fn; };

// The six kinds of test function; the variant index is the kind number.
using TestFunction =
    std::variant<PlainTest, PlainBench, PlainBenchAsTest, OwnedTest, OwnedBench, OwnedBenchAsTest>;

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

struct TestCase {
    TestDescriptor descriptor;
    TestFunction function;
};

using TestNumber = std::size_t;

// ---------------------------------------------------------------------------
// Outcomes and events
// ---------------------------------------------------------------------------

// Statistics of a benchmark's samples (nanoseconds per iteration);
// summarize_samples (stats.hpp) makes them.
struct SampleSummary {
    double sum = 0;
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
    double median = 0;
    double variance = 0;
    double std_deviation = 0;
    double std_deviation_pct = 0;
    double median_deviation = 0;
    double median_deviation_pct = 0;
    double quartile_1 = 0;
    double quartile_2 = 0;
    double quartile_3 = 0;
    double quartile_range = 0;
};

struct BenchFigures {
    SampleSummary ns_iter_summ;
    std::size_t mib_per_second = 0;
};

struct TestOutcome {
    enum class Kind : std::uint8_t { Ok = 0, Failed = 1, FailedMessage = 2, Ignored = 3, Bench = 4, TimeLimitFailed = 5 };
    Kind kind = Kind::Ok;
    std::string message;   // FailedMessage
    BenchFigures bench;    // Bench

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

struct FinishedTest {
    TestNumber test_id = 0;
    TestDescriptor descriptor;
    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string stdout_bytes;  // captured standard output and error, in write order
};

struct RunStart {
    std::size_t test_count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};
struct TestStart { TestDescriptor descriptor; };
struct TestFinished { FinishedTest completed; };
// A test is still running when the long-running limit has passed since its
// start; `limit` is the limit the engine applied, which the report names.
struct TestTimeout {
    TestDescriptor descriptor;
    Duration limit;
};
struct FilteredOut { std::size_t count = 0; };

using RunEvent = std::variant<RunStart, TestStart, TestFinished, TestTimeout, FilteredOut>;

}  // namespace runner
