// The test model: how a test is described and what runs it, for tests
// registered from code (register_test, test.hpp) and the table entries
// (entry.hpp). Plain value types; none of them does input or output.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>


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
    std::string text;  // the expected substring, for ExpectedWithText

    static PanicExpectation not_expected() { return {}; }
    static PanicExpectation expected() { return {Kind::Expected, {}}; }
    static PanicExpectation expected_with_text(std::string_view t) {
        return {Kind::ExpectedWithText, std::string(t)};
    }
};

// How a test that must end its own process is expected to end it (the test
// then always runs in a child process of its own). It passes when its
// process ends that way and fails when it ends otherwise or returns.
struct ProcessEnding {
    enum class Kind : std::uint8_t {
        None = 0,     // an ordinary test
        Any = 1,      // any ending other than returning: a signal, abort, an exit
        Abort = 2,    // abort() (SIGABRT; on Windows exit status 3 or the fail-fast code)
        Exit = 3,     // exit with status `code`
    };
    Kind kind = Kind::None;
    int code = 0;  // for Exit
};

// What the runner knows of a test besides its function. It owns all its
// text, so a test registered from code may be described with strings built
// at run time.
struct TestDescriptor {
    // Defined once in the library rather than inlined at every copy.
    TestDescriptor();
    TestDescriptor(const TestDescriptor&);
    TestDescriptor(TestDescriptor&&) noexcept;
    TestDescriptor& operator=(const TestDescriptor&);
    TestDescriptor& operator=(TestDescriptor&&) noexcept;
    ~TestDescriptor();

    CaseName name;
    bool ignore = false;
    std::optional<std::string> ignore_message;
    std::string source_path;
    std::size_t start_line = 0;
    std::size_t start_col = 0;
    std::size_t end_line = 0;
    std::size_t end_col = 0;
    PanicExpectation panic_expectation;
    bool expect_compile_failure = false;
    bool compile_only = false;
    TestKind kind = TestKind::Unknown;
    // The test's own time limit in seconds (> 0), which replaces the run's
    // --timeout for this test; none: the run's limit, if any, applies.
    std::optional<double> timeout_seconds;
    // Runs in a child process of its own even when the run does not isolate
    // its tests (--isolate isolates them all; --force-run-in-process wins).
    bool isolated = false;
    // Tests with the same exclusive name never run at the same time.
    std::optional<std::string> exclusive;
    // Runs with no other test running beside it.
    bool serial = false;
    // How the test must end its process; Kind::None for an ordinary test.
    ProcessEnding expected_ending;
};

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

// A plain test function: a function returning its TestResult, or the body
// of a declaration (TEST, TEST_F, TEST_TABLE), whose returning is success.
// Called like the function it holds; a default-made one holds none.
class TestFn {
public:
    using Function = TestResult (*)();
    using Body = void (*)();

    constexpr TestFn() noexcept = default;
    constexpr TestFn(std::nullptr_t) noexcept {}
    constexpr TestFn(Function function) noexcept : function_(function) {}
    // A function without captures (a lambda) that converts to a Function.
    template <typename F>
        requires(std::is_convertible_v<F, Function> && !std::is_same_v<std::decay_t<F>, Function> &&
                 !std::is_same_v<std::decay_t<F>, std::nullptr_t>)
    constexpr TestFn(F function) noexcept : function_(function) {}
    static constexpr TestFn from_body(Body body) noexcept {
        TestFn f;
        f.body_ = body;
        return f;
    }

    TestResult operator()() const {
        if (body_ != nullptr) {
            body_();
            return TestResult::success();
        }
        return function_();
    }
    friend bool operator==(const TestFn& f, std::nullptr_t) noexcept {
        return f.function_ == nullptr && f.body_ == nullptr;
    }
    friend bool operator==(const TestFn& f, Function function) noexcept {
        return f.body_ == nullptr && f.function_ == function;
    }

private:
    Function function_ = nullptr;
    Body body_ = nullptr;
};

// The same for benchmarks, whose functions take the measuring handle.
class BenchFn {
public:
    using Function = TestResult (*)(BenchContext&);
    using Body = void (*)(BenchContext&);

    constexpr BenchFn() noexcept = default;
    constexpr BenchFn(std::nullptr_t) noexcept {}
    constexpr BenchFn(Function function) noexcept : function_(function) {}
    template <typename F>
        requires(std::is_convertible_v<F, Function> && !std::is_same_v<std::decay_t<F>, Function> &&
                 !std::is_same_v<std::decay_t<F>, std::nullptr_t>)
    constexpr BenchFn(F function) noexcept : function_(function) {}
    static constexpr BenchFn from_body(Body body) noexcept {
        BenchFn f;
        f.body_ = body;
        return f;
    }

    TestResult operator()(BenchContext& context) const {
        if (body_ != nullptr) {
            body_(context);
            return TestResult::success();
        }
        return function_(context);
    }
    friend bool operator==(const BenchFn& f, std::nullptr_t) noexcept {
        return f.function_ == nullptr && f.body_ == nullptr;
    }
    friend bool operator==(const BenchFn& f, Function function) noexcept {
        return f.body_ == nullptr && f.function_ == function;
    }

private:
    Function function_ = nullptr;
    Body body_ = nullptr;
};

struct PlainTest { TestFn fn; };
struct PlainBench { BenchFn fn; };
struct PlainBenchAsTest { BenchFn fn; };
struct OwnedTest { std::function<TestResult()> fn; };
struct OwnedBench { std::function<TestResult(BenchContext&)> fn; };
struct OwnedBenchAsTest { std::function<TestResult(BenchContext&)> fn; };

// The six kinds of test function; the variant index is the kind number.
using TestFunction =
    std::variant<PlainTest, PlainBench, PlainBenchAsTest, OwnedTest, OwnedBench, OwnedBenchAsTest>;

struct TestCase {
    // Defined once in the library rather than inlined at every copy.
    TestCase();
    TestCase(TestDescriptor d, TestFunction f);
    TestCase(const TestCase&);
    TestCase(TestCase&&) noexcept;
    TestCase& operator=(const TestCase&);
    TestCase& operator=(TestCase&&) noexcept;
    ~TestCase();

    TestDescriptor descriptor;
    TestFunction function;
};

// ---------------------------------------------------------------------------
// Benchmark figures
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

}  // namespace runner
