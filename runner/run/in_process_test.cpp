/*
 * Checks in_process.cpp through its public functions. classify_outcome and quoted_text are run
 * against tables of cases, and run_test_locally is run on worker threads started with
 * start_thread, with the test reading the one FinishedTest each sends over a Channel.
 * run_on_worker installs stream capture, runs the test, joins the thread, then receives one record
 * and checks that no second one follows. Backtrace settings are read once per process, so those
 * tests launch this same executable as a child filtered to a disabled scenario and parse its
 * standard output. The skip tests check that a skip raised in the body or in a helper thread ends
 * the test as ignored.
 */
#include "run/in_process.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "console/entry.hpp"
#include "model/model.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/system.hpp"
#include "run/failure.hpp"
#include "runner/bench.hpp"
#include "run/capture.hpp"
#include "runner/skip.hpp"
#include "runner/thread.hpp"

namespace runner {
namespace {

TestDescriptor descriptor_with(PanicExpectation expectation, std::string_view source_path = "tests\\brevoll") {
    TestDescriptor d;
    d.name = CaseName::static_name("sample");
    d.source_path = source_path;
    d.start_line = 42;
    d.start_col = 4;
    d.end_line = 42;
    d.end_col = 23;
    d.kind = TestKind::Integration;
    d.panic_expectation = expectation;
    return d;
}

// Builders for the three payload forms the judge tells apart: owned text, static text, and a
// non-text value known only by its type name.
FailurePayload owned(std::string text) { return FailurePayload{std::move(text)}; }
FailurePayload static_text(const char* text) { return FailurePayload{StaticText{text}}; }
FailurePayload other(std::string type_name) { return FailurePayload{OtherPayload{std::any(7), std::move(type_name)}}; }

// One row of the classification table: the inputs, then the expected kind and message; the message
// stays empty for kinds that carry none.
struct ClassifyCase {
    const char* label;
    PanicExpectation expectation;
    std::string_view source_path;
    std::optional<FailurePayload> payload;
    TestOutcome::Kind kind;
    std::string message;
};

TEST(ClassifyOutcome, JudgesEveryExpectationAndPayload) {
    const auto not_expected = PanicExpectation::not_expected();
    const auto expected = PanicExpectation::expected();
    const auto boom = PanicExpectation::expected_with_text("boom");
    const auto ok = TestOutcome::Kind::Ok;
    const auto failed = TestOutcome::Kind::Failed;
    const auto message = TestOutcome::Kind::FailedMessage;
    const std::string not_contained =
        "panic did not contain expected string\n      panic message: \"bang\"\n expected substring: \"boom\"";

    // The rows pair each expectation kind with no payload, with each text form and with a non-text
    // value. The last row checks that both the panic text and the expected substring go through
    // quoted_text.
    const ClassifyCase cases[] = {
        {"not expected, passed", not_expected, "tests\\brevoll", std::nullopt, ok, ""},
        {"not expected, owned text", not_expected, "tests\\brevoll", owned("x"), failed, ""},
        {"not expected, static text", not_expected, "tests\\brevoll", static_text("x"), failed, ""},
        {"not expected, other value", not_expected, "tests\\brevoll", other("int"), failed, ""},
        {"expected, passed", expected, "tests\\brevoll", std::nullopt, message,
         "test did not panic as expected at tests\\brevoll:42:4"},
        {"expected, passed, no source path", expected, "", std::nullopt, message, "test did not panic as expected"},
        {"expected, owned text", expected, "tests\\brevoll", owned("anything"), ok, ""},
        {"expected, other value", expected, "tests\\brevoll", other("int"), ok, ""},
        {"with text, passed", boom, "tests\\brevoll", std::nullopt, message,
         "test did not panic as expected at tests\\brevoll:42:4"},
        {"with text, passed, no source path", boom, "", std::nullopt, message, "test did not panic as expected"},
        {"with text, owned text contains it", boom, "tests\\brevoll", owned("big boom"), ok, ""},
        {"with text, static text contains it", boom, "tests\\brevoll", static_text("boom!"), ok, ""},
        {"with text, owned text lacks it", boom, "tests\\brevoll", owned("bang"), message, not_contained},
        {"with text, static text lacks it", boom, "tests\\brevoll", static_text("bang"), message, not_contained},
        {"with text, case matters", boom, "tests\\brevoll", owned("BOOM"), message,
         "panic did not contain expected string\n      panic message: \"BOOM\"\n expected substring: \"boom\""},
        {"with empty text, any text", PanicExpectation::expected_with_text(""), "tests\\brevoll", owned(""), ok, ""},
        {"with text, other value", boom, "tests\\brevoll", other("int"), message,
         "expected panic with string value,\n found non-string value: `int`\n     expected substring: \"boom\""},
        {"with text, quoted forms", PanicExpectation::expected_with_text("a\"b"), "tests\\brevoll",
         owned("line\none\ttab\\"), message,
         "panic did not contain expected string\n      panic message: \"line\\none\\ttab\\\\\"\n expected "
         "substring: \"a\\\"b\""},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Passing neither limits nor a time keeps the time check out, so only the expectation is
        // judged.
        const TestOutcome outcome = classify_outcome(descriptor_with(c.expectation, c.source_path), c.payload,
                                                     std::nullopt, std::nullopt);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST(ClassifyOutcome, TimeLimitsTurnOnlyAPassIntoTimeLimitFailed) {
    // The two limit sets differ only in fail_on_critical: with the enforced set a slow pass
    // becomes TimeLimitFailed, while with the reported set it stays Ok.
    TimeLimits enforced;
    enforced.fail_on_critical = true;
    TimeLimits reported = enforced;
    reported.fail_on_critical = false;
    const Duration slow = enforced.integration.critical;  // reaching the critical time is enough
    const Duration quick{0, 1};
    const auto plain = descriptor_with(PanicExpectation::not_expected());

    EXPECT_EQ(classify_outcome(plain, std::nullopt, enforced, slow).kind, TestOutcome::Kind::TimeLimitFailed);
    EXPECT_EQ(classify_outcome(plain, std::nullopt, enforced, quick).kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(classify_outcome(plain, std::nullopt, reported, slow).kind, TestOutcome::Kind::Ok);
    // Missing limits and a missing measured time each skip the time check entirely.
    EXPECT_EQ(classify_outcome(plain, std::nullopt, std::nullopt, slow).kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(classify_outcome(plain, std::nullopt, enforced, std::nullopt).kind, TestOutcome::Kind::Ok);
    // A failure stays a failure, however long it took.
    EXPECT_EQ(classify_outcome(plain, owned("x"), enforced, slow).kind, TestOutcome::Kind::Failed);
    // An unmet failure expectation stays FailedMessage however slow it was, since only Ok outcomes
    // are judged against time.
    const TestOutcome unexpected =
        classify_outcome(descriptor_with(PanicExpectation::expected()), std::nullopt, enforced, slow);
    EXPECT_EQ(unexpected.kind, TestOutcome::Kind::FailedMessage);
    // An expected failure that took too long is a passed test that took too long.
    EXPECT_EQ(classify_outcome(descriptor_with(PanicExpectation::expected()), owned("x"), enforced, slow).kind,
              TestOutcome::Kind::TimeLimitFailed);
}

TEST(QuotedText, EscapesQuotingAndNonPrintableCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"plain words", "\"plain words\""},
        {"back\\slash \"quote\" 'single'", "\"back\\\\slash \\\"quote\\\" 'single'\""},
        {"tab\tcr\rlf\n", "\"tab\\tcr\\rlf\\n\""},
        {std::string("nul\0x", 5), "\"nul\\u{0}x\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xC2\x85 \xC2\xA0 \xC2\xAD", "\"\\u{85} \\u{a0} \\u{ad}\""},
        {"zw\xE2\x80\x8Bsp \xE2\x80\xA8 \xEF\xBB\xBF", "\"zw\\u{200b}sp \\u{2028} \\u{feff}\""},
        {"\xEE\x80\x80", "\"\\u{e000}\""},
        // Bytes that are not UTF-8 show as the replacement character.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_text(c.in), c.out) << "input: " << c.in;
    }
}

// ---------------------------------------------------------------------------
// run_test_locally
// ---------------------------------------------------------------------------

struct Received {
    // The one record that run_test_locally sent for the test.
    FinishedTest record;
    bool more = false;  // a second record arrived (there must be exactly one)
};

// Runs the test on a thread named like a worker and returns its record.
Received run_on_worker(const TestDescriptor& descriptor, TestFunction function, bool capture,
                       std::optional<TimeLimits> limits = std::nullopt) {
    // Installed before the worker starts, so that writes through std::cout, std::cerr and
    // std::clog in the test reach the capture buffer, as the ordering test expects.
    install_stream_capture();
    auto [sender, receiver] = Channel<FinishedTest>::make();
    // The thread is named after the test, so reports say thread '<name>'. The sender is copied
    // into the lambda, while descriptor, function, capture and limits are borrowed by reference;
    // this holds because the thread is joined before this function returns.
    Thread worker = start_thread(std::string(descriptor.name.text()), [&, sender = sender] {
        // The fixed id 7 lets a test check that the record carries the id it was given; timing is
        // on exactly when limits are passed.
        run_test_locally(7, descriptor, capture, limits.has_value(), function, sender, limits);
        // The slot is clear again once the test has run.
        if (current_capture()) print_err("capture slot left set\n");
    });
    worker.join();
    // recv returns the record at once, because the worker has been joined after sending it; a zero
    // timeout then checks for a second record without waiting.
    Received r{receiver.recv(), receiver.recv_timeout(std::chrono::milliseconds(0)).has_value()};
    return r;
}

// Like descriptor_with, but with the given name, which also becomes the worker thread's name.
TestDescriptor named(const char* name, PanicExpectation expectation = PanicExpectation::not_expected()) {
    TestDescriptor d = descriptor_with(expectation);
    d.name = CaseName::static_name(name);
    return d;
}

TEST(RunTestLocally, CapturesEveryPrintInOrderFollowedByTheFailureReport) {
    const TestDescriptor d = named("prints_then_fails");
    Received r = run_on_worker(d, OwnedTest{[] {
                                   print_out("one\n");
                                   std::cout << "two" << std::endl;
                                   print_err("three\n");
                                   std::cerr << "four\n";
                                   std::clog << "five\n";
                                   fail("it broke");
                                   return TestResult::success();
                               }},
                               true);
    EXPECT_FALSE(r.more);
    EXPECT_EQ(r.record.test_id, 7u);
    EXPECT_EQ(r.record.descriptor.name.text(), "prints_then_fails");
    EXPECT_EQ(r.record.outcome.kind, TestOutcome::Kind::Failed);
    // No limits were passed, so no time is recorded.
    EXPECT_FALSE(r.record.exec_time.has_value());

    const std::string& out = r.record.stdout_bytes;
    // The five prints come in call order whatever the stream, followed by a blank line and the
    // report header naming the thread after the test.
    const std::string head = "one\ntwo\nthree\nfour\nfive\n\nthread 'prints_then_fails' (";
    ASSERT_EQ(out.substr(0, head.size()), head);
    const std::size_t at = out.find(") panicked at ");
    ASSERT_NE(at, std::string::npos);
    // The report's position points into this file, where fail was called.
    EXPECT_NE(out.find("in_process_test.cpp:", at), std::string::npos);
    EXPECT_NE(out.find(":\nit broke\n", at), std::string::npos);
    EXPECT_EQ(out.find("capture slot left set"), std::string::npos);
}

TEST(RunTestLocally, WithoutCaptureNothingIsKept) {
    const TestDescriptor d = named("uncaptured");
    Received r = run_on_worker(d, OwnedTest{[] {
                                   print_out("uncaptured test output (expected on the console)\n");
                                   return TestResult::success();
                               }},
                               false);
    EXPECT_EQ(r.record.outcome.kind, TestOutcome::Kind::Ok);
    // A buffer existed but capture was off, so the record's output is empty and the print went to
    // the console.
    EXPECT_EQ(r.record.stdout_bytes, "");
}

TEST(RunTestLocally, MeasuresTimeOnlyWhenTimed) {
    const TestDescriptor d = named("timed");
    TestFunction sleeper = OwnedTest{[] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TestResult::success();
    }};
    // Passing any TimeLimits turns timing on.
    Received timed = run_on_worker(d, sleeper, true, TimeLimits{});
    ASSERT_TRUE(timed.record.exec_time.has_value());
    EXPECT_GE(*timed.record.exec_time, Duration::from_millis(5));
    EXPECT_LT(*timed.record.exec_time, (Duration{10, 0}));
    // Without limits, no time is measured at all.
    EXPECT_FALSE(run_on_worker(d, sleeper, true).record.exec_time.has_value());

    // Enforced limits judge the measured time.
    TimeLimits strict;
    strict.fail_on_critical = true;
    // A critical bound of 1 ms, which the 5 ms sleep always reaches, together with
    // fail_on_critical set.
    strict.integration = TimeBounds{Duration{0, 0}, Duration::from_millis(1)};
    EXPECT_EQ(run_on_worker(d, sleeper, true, strict).record.outcome.kind, TestOutcome::Kind::TimeLimitFailed);
}

TEST(RunTestLocally, AReturnedFailureIsJudgedLikeARaisedOneAndShown) {
    TestFunction returns_failure = OwnedTest{[] { return TestResult::failure("exit code was 3"); }};

    Received plain = run_on_worker(named("returns"), returns_failure, true);
    EXPECT_EQ(plain.record.outcome.kind, TestOutcome::Kind::Failed);
    // The returned message appears exactly once, as the "Error:" line written inside capture;
    // nothing was raised, so no failure report follows it.
    EXPECT_EQ(plain.record.stdout_bytes, "Error: exit code was 3\n");

    // The returned text is matched against the expected substring just as a raised failure's text
    // would be.
    Received matching =
        run_on_worker(named("returns", PanicExpectation::expected_with_text("code was")), returns_failure, true);
    EXPECT_EQ(matching.record.outcome.kind, TestOutcome::Kind::Ok);

    Received other = run_on_worker(named("returns", PanicExpectation::expected_with_text("boom")), returns_failure,
                                   true);
    EXPECT_EQ(other.record.outcome.kind, TestOutcome::Kind::FailedMessage);
    EXPECT_EQ(other.record.outcome.message,
              "panic did not contain expected string\n      panic message: \"exit code was 3\"\n expected "
              "substring: \"boom\"");

    Received expected = run_on_worker(named("returns", PanicExpectation::expected()), returns_failure, true);
    EXPECT_EQ(expected.record.outcome.kind, TestOutcome::Kind::Ok);
}

TestResult plain_passing_test() { return TestResult::success(); }

TEST(RunTestLocally, PlainFunctionsAndForeignExceptions) {
    EXPECT_EQ(run_on_worker(named("plain"), PlainTest{&plain_passing_test}, true).record.outcome.kind,
              TestOutcome::Kind::Ok);

    Received thrown = run_on_worker(named("throws"), OwnedTest{[]() -> TestResult {
                                        throw std::runtime_error("not a failure signal");
                                    }},
                                    true);
    EXPECT_EQ(thrown.record.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_NE(thrown.record.stdout_bytes.find("thread 'throws' ("), std::string::npos);
    // The report names the exception's type and has no source position.
    EXPECT_NE(thrown.record.stdout_bytes.find(
                  ") panicked:\nuncaught exception of type std::runtime_error: not a failure signal\n"),
              std::string::npos)
        << thrown.record.stdout_bytes;

    // A PlainTest holding a null pointer fails the test instead of being called.
    Received missing = run_on_worker(named("missing"), PlainTest{nullptr}, true);
    EXPECT_EQ(missing.record.outcome.kind, TestOutcome::Kind::Failed);

    // A non-text payload cannot meet an expected text; the captured report shows
    // kNonTextPayloadText where a message would be.
    Received value = run_on_worker(named("value", PanicExpectation::expected_with_text("x")), OwnedTest{[]() -> TestResult {
                                       fail_with_value(OtherPayload{std::any(3), "int"});
                                   }},
                                   true);
    EXPECT_EQ(value.record.outcome.message,
              "expected panic with string value,\n found non-string value: `int`\n     expected substring: \"x\"");
    EXPECT_NE(value.record.stdout_bytes.find(std::string(kNonTextPayloadText)), std::string::npos);
}

// A standard exception whose what() gives no text at all.
struct NullWhat : std::exception {
    const char* what() const noexcept override { return nullptr; }
};

TEST(RunTestLocally, AnExceptionWithoutWhatTextFailsTheTestByItsType) {
    Received r = run_on_worker(named("null_what"), OwnedTest{[]() -> TestResult { throw NullWhat{}; }}, true);
    EXPECT_EQ(r.record.outcome.kind, TestOutcome::Kind::Failed);
    // The [^\n]* allows any qualifying prefix before NullWhat, and the line ends right after the
    // type, with no what text.
    const std::regex report("\\) panicked:\nuncaught exception of type [^\n]*::NullWhat\n");
    EXPECT_TRUE(std::regex_search(r.record.stdout_bytes, report)) << r.record.stdout_bytes;
}

TEST(RunTestLocally, BenchmarksRunOnceAsTests) {
    // The shared counter, captured by the lambdas, records how many times the measured closure
    // ran.
    auto calls = std::make_shared<int>(0);
    TestFunction passing = OwnedBenchAsTest{[calls](BenchContext& context) {
        // A bench run as a test gets a single-pass context and runs the measured closure once.
        EXPECT_EQ(context.mode(), BenchContext::Mode::SinglePass);
        context.measure([calls] { ++*calls; });
        return TestResult::success();
    }};
    EXPECT_EQ(run_on_worker(named("bench_ok"), passing, true).record.outcome.kind, TestOutcome::Kind::Ok);
    EXPECT_EQ(*calls, 1);

    TestFunction failing = OwnedBenchAsTest{[](BenchContext&) -> TestResult { fail("bench body failed"); }};
    // Timing is on here, showing that time is recorded even when the bench body fails.
    Received r = run_on_worker(named("bench_fails"), failing, true, TimeLimits{});
    EXPECT_EQ(r.record.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_TRUE(r.record.exec_time.has_value());
    EXPECT_NE(r.record.stdout_bytes.find("bench body failed"), std::string::npos);

    // A failure returned by a bench body meets an expected failure, just as it does for plain
    // tests.
    TestFunction returned = OwnedBenchAsTest{[](BenchContext&) { return TestResult::failure("no good"); }};
    EXPECT_EQ(run_on_worker(named("bench_returns", PanicExpectation::expected()), returned, true).record.outcome.kind,
              TestOutcome::Kind::Ok);
}

TEST(RunTestLocally, AClosedReceiverDropsTheRecordQuietly) {
    auto [sender, receiver] = Channel<FinishedTest>::make();
    // Closing the receiver first makes the send fail; the test still runs, and run_test_locally
    // returns without throwing.
    receiver.close();
    bool ran = false;
    run_test_locally(1, named("late"), true, false, OwnedTest{[&] {
                         ran = true;
                         return TestResult::success();
                     }},
                     sender, std::nullopt);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(receiver.recv_timeout(std::chrono::milliseconds(0)).has_value());
}

TEST(RunTestLocally, OnTheMainThreadTheReportNamesMain) {
    // Tests run on the thread of the entry, as a test does when no worker
    // thread could be made for it.
    prepare_entry_thread();
    auto [sender, receiver] = Channel<FinishedTest>::make();
    run_test_locally(2, named("on_main"), true, false, OwnedTest{[]() -> TestResult { fail("on main"); }}, sender,
                     std::nullopt);
    FinishedTest record = receiver.recv();
    EXPECT_NE(record.stdout_bytes.find("\nthread 'main' ("), std::string::npos);
    // The slot is cleared on the entry thread too, not only on workers.
    EXPECT_EQ(current_capture(), nullptr);
}

// ---------------------------------------------------------------------------
// TEST_BACKTRACE is read once per process, so each setting is checked in a
// child process of its own.
// ---------------------------------------------------------------------------

TEST(Backtrace, DISABLED_TwoFailuresChild) {
    // Two failures in one process, each output printed between <<< and >>> so the parent can split
    // them; the backtrace note may differ between the first and the second.
    for (const char* name : {"first_failure", "second_failure"}) {
        auto [sender, receiver] = Channel<FinishedTest>::make();
        run_test_locally(0, named(name), true, false, OwnedTest{[]() -> TestResult { fail("failed on purpose"); }},
                         sender, std::nullopt);
        (void)platform::write_stdout("<<<" + receiver.recv().stdout_bytes + ">>>\n");
    }
    (void)platform::flush_stdout();
}

// The two captured outputs the child printed.
std::vector<std::string> failures_in_child(const char* backtrace_setting) {
    platform::LaunchOptions launch;
    // The child runs only the disabled two-failure scenario of this same executable.
    launch.program = platform::current_exe_path().value();
    launch.args = {"--gtest_filter=Backtrace.DISABLED_TwoFailuresChild", "--gtest_also_run_disabled_tests"};
    launch.env = {{"TEST_BACKTRACE", backtrace_setting}};
    launch.stdin_mode = platform::StdioMode::Null;
    launch.stdout_mode = platform::StdioMode::Pipe;
    // The child's standard error is discarded; only the outputs it prints on standard output are
    // checked.
    launch.stderr_mode = platform::StdioMode::Null;
    platform::Result<platform::Collected> collected = platform::run_collect(launch);
    EXPECT_TRUE(collected.is_ok());
    if (!collected.is_ok()) return {};
    EXPECT_TRUE(collected.value().status.is_ok());
    const std::string& out = collected.value().stdout_bytes;
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Takes each <<< ... >>> pair in turn; a missing closing marker ends the scan. Moving at to
    // the closing marker makes the next search start after it.
    while ((at = out.find("<<<", at)) != std::string::npos) {
        const std::size_t end = out.find(">>>", at);
        if (end == std::string::npos) break;
        parts.push_back(out.substr(at + 3, end - at - 3));
        at = end;
    }
    EXPECT_EQ(parts.size(), 2u) << out;
    // Padded or cut to two, so the callers can index parts[0] and parts[1] even when the count
    // check above failed.
    parts.resize(2);
    return parts;
}

TEST(Backtrace, TheNoteComesWithTheFirstFailureOfTheProcessOnly) {
    const std::string note = "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
    const std::vector<std::string> parts = failures_in_child("0");
    // The note must end the first output; std::min keeps substr's start in range when the output
    // is shorter than the note.
    EXPECT_EQ(parts[0].substr(parts[0].size() - std::min(parts[0].size(), note.size())), note) << parts[0];
    // The second failure still has its report, but carries neither the note nor a backtrace.
    EXPECT_EQ(parts[1].find("note:"), std::string::npos) << parts[1];
    EXPECT_NE(parts[1].find(":\nfailed on purpose\n"), std::string::npos) << parts[1];
    EXPECT_EQ(parts[1].find("stack backtrace:"), std::string::npos) << parts[1];
}

TEST(Backtrace, AnyOtherSettingAsksForABacktraceEveryTime) {
    // Both "1" and "full" ask for a backtrace, which then follows each report directly, with no
    // note.
    for (const char* setting : {"1", "full"}) {
        SCOPED_TRACE(setting);
        for (const std::string& part : failures_in_child(setting)) {
            const std::size_t report = part.find(":\nfailed on purpose\nstack backtrace:\n");
            EXPECT_NE(report, std::string::npos) << part;
            EXPECT_EQ(part.find("note: run with `TEST_BACKTRACE=1`"), std::string::npos) << part;
        }
    }
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

// A skip ends the test as ignored with its reason wherever it is raised;
// the output before it is kept and no failure report is written.
TEST(RunTestLocally, ASkipEndsTheTestAsIgnoredWithItsReason) {
    // Each case pairs a place where the skip is raised with the expectation the test declares.
    struct Case {
        const char* what;
        PanicExpectation expectation;
        TestFunction function;
    };
    const std::vector<Case> cases = {
        {"in the body", PanicExpectation::not_expected(), OwnedTest{[]() -> TestResult {
             print_out("before\n");
             RUNNER_SKIP("no device");
         }}},
        // Even a test that expects a failure is skipped, not passed.
        {"expecting a failure", PanicExpectation::expected(), OwnedTest{[]() -> TestResult {
             print_out("before\n");
             RUNNER_SKIP("no device");
         }}},
        {"in a joined helper", PanicExpectation::not_expected(), OwnedTest{[] {
             print_out("before\n");
             // The helper's skip ends the test at the join, so the print after it never runs.
             Thread helper = start_thread("helper", [] { RUNNER_SKIP("no device"); });
             helper.join();
             print_out("not reached\n");
             return TestResult::success();
         }}},
        {"in a helper never joined", PanicExpectation::not_expected(), OwnedTest{[] {
             print_out("before\n");
             // The helper is never joined, yet its skip still ends the test as ignored with its
             // reason, as the checks below require.
             Thread helper = start_thread("helper", [] { RUNNER_SKIP("no device"); });
             return TestResult::success();
         }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Received r = run_on_worker(named("skips", c.expectation), c.function, true);
        // Exactly one record, even when a helper thread raised the skip.
        EXPECT_FALSE(r.more);
        EXPECT_EQ(r.record.outcome.kind, TestOutcome::Kind::Ignored);
        // The reason is stored in the descriptor's ignore_message, where a declared ignore keeps
        // its own.
        EXPECT_EQ(r.record.descriptor.ignore_message, std::optional<std::string>("no device"));
        EXPECT_EQ(r.record.descriptor.name.text(), "skips");
        EXPECT_EQ(r.record.stdout_bytes, "before\n");
    }
}

// A failure raised before the skip is still a failure.
TEST(RunTestLocally, AFailureInAHelperBeforeTheSkipStillFails) {
    Received r = run_on_worker(named("fails_then_skips"), OwnedTest{[]() -> TestResult {
                                   Thread helper = start_thread("helper", [] { fail("helper broke"); });
                                   helper.join();
                                   // By the time of this skip the helper's failure has already
                                   // reached the test at the join, so the outcome stays Failed and
                                   // no ignore message is set.
                                   RUNNER_SKIP("too late");
                               }},
                               true);
    EXPECT_EQ(r.record.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_FALSE(r.record.descriptor.ignore_message.has_value());
}

}  // namespace
}  // namespace runner
