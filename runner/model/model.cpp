/*
 * Small helpers over the test model: padding a name to a column width, labelling a test's mode,
 * turning a termination status into a result, and wrapping benchmarks so they run as tests. Then
 * the out-of-line copies, moves and destructors of the model's value types, with static asserts
 * that the members moved by their noexcept moves cannot throw.
 */
#include "model/model.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace runner {

std::string aligned_name_text(const TestDescriptor& descriptor, std::size_t width, NameAlign padding) {
    std::string text(descriptor.name.text());
    // Only pads: "ab" at width 5 becomes "ab   ", while "abcdef" keeps all 6 characters.
    if (padding == NameAlign::PadRight && text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string_view test_mode_label(const TestDescriptor& descriptor) {
    // Ignored tests get no label; otherwise the first matching flag wins, so a should-panic test
    // that is also compile-only shows "should panic".
    if (descriptor.ignore) return {};
    if (descriptor.panic_expectation.kind != PanicExpectation::Kind::NotExpected) return "should panic";
    if (descriptor.expect_compile_failure) return "compile fail";
    if (descriptor.compile_only) return "compile";
    return {};
}

TestResult termination_result(int code) {
    if (code == 0) return TestResult::success();
    // Sixteen bytes hold the longest 32-bit int, "-2147483648", with its terminator; code 3 gives
    // "...status code (3) which indicates a failure".
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "%d", code);
    std::string message = "the test returned a termination value with a non-zero status code (";
    message += code_text;
    message += ") which indicates a failure";
    return TestResult::failure(std::move(message));
}

// Plain and owned benchmark functions become their as-test wrappers; every other alternative is
// returned unchanged.
TestFunction bench_as_test(TestFunction f) {
    if (auto* plain = std::get_if<PlainBench>(&f)) return PlainBenchAsTest{plain->fn};
    // Moved out of f, which is taken by value, so the owned callable changes hands rather than
    // being copied.
    if (auto* owned = std::get_if<OwnedBench>(&f)) return OwnedBenchAsTest{std::move(owned->fn)};
    return f;
}

}  // namespace runner

// The copies, moves and destructors of the model's value types, defined once
// here: inlined, each copy or move of a descriptor or a result is a kilobyte of
// code at every place that makes one. The moves are declared noexcept (so containers move
// rather than copy); their members must allow it.
namespace runner {

// These stop the build if a member's move could throw, since the defaulted moves below are
// declared noexcept.
static_assert(std::is_nothrow_move_constructible_v<CaseName> && std::is_nothrow_move_assignable_v<CaseName>);
static_assert(std::is_nothrow_move_constructible_v<TestFunction> && std::is_nothrow_move_assignable_v<TestFunction>);
static_assert(std::is_nothrow_move_constructible_v<std::optional<std::string>>);
static_assert(std::is_nothrow_move_constructible_v<std::vector<TestAttempt>>);

TestDescriptor::TestDescriptor() = default;
TestDescriptor::TestDescriptor(const TestDescriptor&) = default;
TestDescriptor::TestDescriptor(TestDescriptor&&) noexcept = default;
TestDescriptor& TestDescriptor::operator=(const TestDescriptor&) = default;
TestDescriptor& TestDescriptor::operator=(TestDescriptor&&) noexcept = default;
TestDescriptor::~TestDescriptor() = default;

TestCase::TestCase() = default;
// Parameters taken by value and moved in, so a caller passing temporaries pays only moves.
TestCase::TestCase(TestDescriptor d, TestFunction f) : descriptor(std::move(d)), function(std::move(f)) {}
TestCase::TestCase(const TestCase&) = default;
TestCase::TestCase(TestCase&&) noexcept = default;
TestCase& TestCase::operator=(const TestCase&) = default;
TestCase& TestCase::operator=(TestCase&&) noexcept = default;
TestCase::~TestCase() = default;

TestOutcome::TestOutcome() = default;
TestOutcome::TestOutcome(Kind k, std::string m, BenchFigures f) : kind(k), message(std::move(m)), bench(f) {}
TestOutcome::TestOutcome(const TestOutcome&) = default;
TestOutcome::TestOutcome(TestOutcome&&) noexcept = default;
TestOutcome& TestOutcome::operator=(const TestOutcome&) = default;
TestOutcome& TestOutcome::operator=(TestOutcome&&) noexcept = default;
TestOutcome::~TestOutcome() = default;

TestAttempt::TestAttempt() = default;
TestAttempt::TestAttempt(TestOutcome o, std::optional<Duration> t, std::string out)
    : outcome(std::move(o)), exec_time(t), stdout_bytes(std::move(out)) {}
TestAttempt::TestAttempt(const TestAttempt&) = default;
TestAttempt::TestAttempt(TestAttempt&&) noexcept = default;
TestAttempt& TestAttempt::operator=(const TestAttempt&) = default;
TestAttempt& TestAttempt::operator=(TestAttempt&&) noexcept = default;
TestAttempt::~TestAttempt() = default;

FinishedTest::FinishedTest() = default;
FinishedTest::FinishedTest(TestNumber id, TestDescriptor d, TestOutcome o, std::optional<Duration> t, std::string out,
                           std::vector<TestAttempt> attempts)
    : test_id(id),
      descriptor(std::move(d)),
      outcome(std::move(o)),
      exec_time(t),
      stdout_bytes(std::move(out)),
      failed_attempts(std::move(attempts)) {}
FinishedTest::FinishedTest(const FinishedTest&) = default;
FinishedTest::FinishedTest(FinishedTest&&) noexcept = default;
FinishedTest& FinishedTest::operator=(const FinishedTest&) = default;
FinishedTest& FinishedTest::operator=(FinishedTest&&) noexcept = default;
FinishedTest::~FinishedTest() = default;

}  // namespace runner
