/*
 * Tests ConsoleState's two per-test steps: log_result, which writes one flushed line per finished
 * test to an in-memory log, and record_result, which counts outcomes and keeps descriptor and
 * output pairs in the success, failure, ignored and time-limit lists. A table checks the log line
 * for each outcome kind, and a file that fails from a chosen write onward checks that the first
 * error is returned. Further tests pin output_is_shown for each kind and the conditions under
 * which a passing test keeps its output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "report/report.hpp"
#include "model/model.hpp"
#include "run/failure.hpp"

namespace runner {
namespace {

// An in-memory log file; `fail_at` makes that write (0-based) and later ones fail.
class MemoryFile final : public platform::OutputFile {
public:
    // `text` is borrowed; each test declares it before the state, so it outlives the file the
    // state owns.
    explicit MemoryFile(std::string* text, std::optional<std::size_t> fail_at = std::nullopt)
        : text_(text), fail_at_(fail_at) {}
    platform::Status write_all(std::string_view bytes) override {
        // writes_ grows only on success, so once the failing index is reached, that write and
        // every later one fail.
        if (fail_at_ && writes_ >= *fail_at_) {
            return platform::Error::custom(platform::ErrorKind::StorageFull, "disk full");
        }
        ++writes_;
        text_->append(bytes);
        return {};
    }
    platform::Status flush() override { return {}; }

private:
    std::string* text_;
    std::optional<std::size_t> fail_at_;
    std::size_t writes_ = 0;
};

// With no time given, log_result writes no " <...s>" suffix for the test.
FinishedTest finished(const char* name, TestOutcome outcome, std::string output = {},
                      std::optional<Duration> time = std::nullopt) {
    FinishedTest f;
    f.descriptor.name = CaseName::static_name(name);
    f.outcome = std::move(outcome);
    f.stdout_bytes = std::move(output);
    f.exec_time = time;
    return f;
}

// The ignore message is set on the descriptor after the test is built, because finished() takes
// none.
struct LogCase {
    const char* label;
    FinishedTest test;
    std::optional<std::string_view> ignore_message;
    const char* line;
};

TEST(ConsoleStateLog, OneLinePerOutcome) {
    BenchFigures figures;
    figures.ns_iter_summ.median = 1500;
    figures.ns_iter_summ.minimum = 1000;
    figures.ns_iter_summ.maximum = 2000;
    // The timed case traces 1.5 s through fixed_decimals with 3 decimals to "<1.500s>". The bench
    // case shows the bench text standing in for the outcome word: median 1500 padded to 14 columns
    // and spread 2000 - 1000 = 1000.
    const LogCase cases[] = {
        {"ok", finished("t", TestOutcome::ok()), {}, "ok t\n"},
        {"timed", finished("t", TestOutcome::ok(), {}, Duration{1, 500'000'000}), {}, "ok t <1.500s>\n"},
        {"failed", finished("t", TestOutcome::failed()), {}, "failed t\n"},
        {"message", finished("t", TestOutcome::failed_message("boom")), {}, "failed: boom t\n"},
        {"ignored", finished("t", TestOutcome::ignored()), {}, "ignored t\n"},
        {"ignored msg", finished("t", TestOutcome::ignored()), "slow", "ignored: slow t\n"},
        {"bench", finished("b", TestOutcome::bench_result(figures)), {},
         "      1,500.00 ns/iter (+/- 1,000.00) b\n"},
        {"time limit", finished("t", TestOutcome::time_limit_failed(), {}, Duration{0, 125'000'000}), {},
         "failed (time limit exceeded) t <0.125s>\n"},
    };
    for (const LogCase& c : cases) {
        std::string text;
        ConsoleState state;
        state.log = std::make_unique<MemoryFile>(&text);
        // A copy is needed because `cases` is const and the ignore message is set on each case.
        FinishedTest test = c.test;
        test.descriptor.ignore_message = c.ignore_message;
        ASSERT_TRUE(state.log_result(test).is_ok()) << c.label;
        EXPECT_EQ(text, c.line) << c.label;
    }
}

TEST(ConsoleStateLog, NoLogFileWritesNothing) {
    ConsoleState state;
    EXPECT_TRUE(state.log_result(finished("t", TestOutcome::ok())).is_ok());
}

TEST(ConsoleStateLog, FirstWriteErrorIsReturned) {
    // With a time set, log_result makes three writes: 0 is the outcome and name, 1 the time
    // suffix, 2 the newline. Failing at each one shows that it stops at the first error and
    // returns that error's kind.
    for (std::size_t fail_at : {0u, 1u, 2u}) {
        std::string text;
        ConsoleState state;
        state.log = std::make_unique<MemoryFile>(&text, fail_at);
        const IoStatus status = state.log_result(finished("t", TestOutcome::ok(), {}, Duration{0, 1}));
        ASSERT_FALSE(status.is_ok()) << fail_at;
        EXPECT_EQ(status.error().kind, platform::ErrorKind::StorageFull);
    }
}

// Six results of six kinds. Failed, FailedMessage and TimeLimitFailed all count as failed, but
// time-limit failures go to their own list. The bench result keeps no list, so its output is
// dropped.
TEST(ConsoleStateRecord, CountersAndLists) {
    ConsoleState state;
    state.show_output = true;  // so that the successes keep their output too
    state.record_result(finished("ok", TestOutcome::ok(), "out"));
    state.record_result(finished("fail", TestOutcome::failed(), "f"));
    state.record_result(finished("msg", TestOutcome::failed_message("boom"), "x\n"));
    state.record_result(finished("ign", TestOutcome::ignored()));
    state.record_result(finished("bench", TestOutcome::bench_result({}), "dropped"));
    state.record_result(finished("slow", TestOutcome::time_limit_failed(), "s"));

    EXPECT_EQ(state.passed, 1u);
    EXPECT_EQ(state.failed, 3u);
    EXPECT_EQ(state.ignored, 1u);
    EXPECT_EQ(state.measured, 1u);
    EXPECT_EQ(state.current_test_count(), 6u);

    ASSERT_EQ(state.success_list.size(), 1u);
    EXPECT_EQ(state.success_list[0].second, "out");
    ASSERT_EQ(state.failure_list.size(), 2u);
    EXPECT_EQ(state.failure_list[0].first.name.text(), "fail");
    EXPECT_EQ(state.failure_list[0].second, "f");
    EXPECT_EQ(state.failure_list[1].first.name.text(), "msg");
    // The note is appended directly after the captured bytes, so output ending in a newline puts
    // the note on its own line.
    EXPECT_EQ(state.failure_list[1].second, "x\nnote: boom");
    ASSERT_EQ(state.ignored_list.size(), 1u);
    ASSERT_EQ(state.time_limit_failure_list.size(), 1u);
    EXPECT_EQ(state.time_limit_failure_list[0].first.name.text(), "slow");
}

TEST(OutputIsShown, FailuresAlwaysPassesOnlyWithShowOutputBenchmarksNever) {
    BenchFigures figures;
    struct Case {
        TestOutcome outcome;
        bool without_show_output;
        bool with_show_output;
    };
    const Case cases[] = {
        {TestOutcome::ok(), false, true},
        {TestOutcome::failed(), true, true},
        {TestOutcome::failed_message("boom"), true, true},
        {TestOutcome::time_limit_failed(), true, true},
        {TestOutcome::ignored(), true, true},
        {TestOutcome::bench_result(figures), false, false},
    };
    for (const Case& c : cases) {
        // The kind is printed as a number so that a failing case can be told apart.
        const int kind = static_cast<int>(c.outcome.kind);
        EXPECT_EQ(output_is_shown(c.outcome, false), c.without_show_output) << "kind " << kind;
        EXPECT_EQ(output_is_shown(c.outcome, true), c.with_show_output) << "kind " << kind;
    }
}

// A passing test is kept (with its output) only for the successes section
// of --show-output; failures always are.
TEST(ConsoleStateRecord, APassingTestIsKeptOnlyWithShowOutput) {
    // The large output makes a kept success recognisable by its size. Failures and time-limit
    // failures are kept either way.
    for (const bool show_output : {false, true}) {
        ConsoleState state;
        state.show_output = show_output;
        state.record_result(finished("passes", TestOutcome::ok(), std::string(100 * 1024, 'p')));
        state.record_result(finished("fails", TestOutcome::failed(), "f"));
        state.record_result(finished("slow", TestOutcome::time_limit_failed(), "s"));

        EXPECT_EQ(state.passed, 1u);
        EXPECT_EQ(state.keeps_successes(), show_output);
        ASSERT_EQ(state.success_list.size(), show_output ? 1u : 0u);
        if (show_output) {
            EXPECT_EQ(state.success_list[0].first.name.text(), "passes");
            EXPECT_EQ(state.success_list[0].second.size(), 100u * 1024);
        }
        ASSERT_EQ(state.failure_list.size(), 1u);
        EXPECT_EQ(state.failure_list[0].second, "f");
        ASSERT_EQ(state.time_limit_failure_list.size(), 1u);
        EXPECT_EQ(state.time_limit_failure_list[0].second, "s");
    }
}

// show_output alone is not enough: keeps_successes is false when summary_shows_outputs is off, so
// the pass is counted but not kept.
TEST(ConsoleStateRecord, APassingTestIsDroppedWhenTheSummaryNeverShowsIt) {
    ConsoleState state;
    state.show_output = true;
    state.summary_shows_outputs = false;  // a JSON or JUnit run
    state.record_result(finished("passes", TestOutcome::ok(), "out"));
    EXPECT_EQ(state.passed, 1u);
    EXPECT_FALSE(state.keeps_successes());
    EXPECT_TRUE(state.success_list.empty());
}

// With no captured bytes, the failure text is the note alone, with no leading newline.
TEST(ConsoleStateRecord, MessageWithoutOutputKeepsOnlyTheNote) {
    ConsoleState state;
    state.record_result(finished("t", TestOutcome::failed_message("boom")));
    ASSERT_EQ(state.failure_list.size(), 1u);
    EXPECT_EQ(state.failure_list[0].second, "note: boom");
}

}  // namespace
}  // namespace runner
