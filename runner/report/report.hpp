// The report interface shared by the four formatters, the sink they write
// to, and the console state of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/io.hpp"
#include "runner/model.hpp"

namespace runner {

// Where a formatter writes: standard output through a terminal, which can
// also set colours (term/terminal.hpp). Chosen once, when the formatter is
// built.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual IoStatus write_all(std::string_view bytes) = 0;
    virtual IoStatus flush() = 0;
    // True for a terminal (colour operations are meaningful).
    virtual bool is_terminal() const = 0;
    // Colour numbers 0-15 (0 black, 1 red, 2 green, 3 yellow, 4 blue,
    // 5 magenta, 6 cyan, 7 white, 8-15 bright). True when the change was
    // sent; false when this sink cannot show it (nothing written).
    virtual IoResult<bool> set_foreground(std::uint32_t colour) = 0;
    virtual IoResult<bool> reset_colours() = 0;
};

// Flushes `sink` after every write, so that each piece reaches the operating
// system at once and is not lost when the process dies before its end (a
// crash, an abort). For formatters that do not flush by themselves (JSON).
std::unique_ptr<ReportSink> make_write_through_sink(std::unique_ptr<ReportSink> sink);

// A sink that keeps everything in memory, for tests. When `terminal` is true
// it records colour operations inline as "<fg:N>" and "<reset>" markers.
// `fail_after` makes the n-th write (0-based) and every later one fail.
class MemorySink final : public ReportSink {
public:
    explicit MemorySink(bool terminal = false) : terminal_(terminal) {}
    IoStatus write_all(std::string_view bytes) override {
        if (fail_after_ && writes_ >= *fail_after_) {
            return platform::Error::custom(platform::ErrorKind::StorageFull, "sink full");
        }
        ++writes_;
        text_.append(bytes);
        return IoStatus::ok();
    }
    IoStatus flush() override {
        ++flushes_;
        return IoStatus::ok();
    }
    bool is_terminal() const override { return terminal_; }
    IoResult<bool> set_foreground(std::uint32_t colour) override {
        if (!terminal_) return false;
        text_ += "<fg:" + std::to_string(colour) + ">";
        return true;
    }
    IoResult<bool> reset_colours() override {
        if (!terminal_) return false;
        text_ += "<reset>";
        return true;
    }
    const std::string& text() const { return text_; }
    std::size_t writes() const { return writes_; }
    std::size_t flushes() const { return flushes_; }
    void fail_after(std::size_t n) { fail_after_ = n; }

private:
    bool terminal_;
    std::string text_;
    std::size_t writes_ = 0;
    std::size_t flushes_ = 0;
    std::optional<std::size_t> fail_after_;
};

// Forwards everything to a MemorySink that outlives it, for tests of code
// that takes ownership of its sink and destroys it before returning.
class MemorySinkView final : public ReportSink {
public:
    explicit MemorySinkView(MemorySink& target) : target_(target) {}
    IoStatus write_all(std::string_view bytes) override { return target_.write_all(bytes); }
    IoStatus flush() override { return target_.flush(); }
    bool is_terminal() const override { return target_.is_terminal(); }
    IoResult<bool> set_foreground(std::uint32_t colour) override { return target_.set_foreground(colour); }
    IoResult<bool> reset_colours() override { return target_.reset_colours(); }

private:
    MemorySink& target_;
};

struct DiscoveryCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Whether any report shows the captured output of a test that ended with
// `outcome`: a failure's always (failures sections, the JSON "stdout"
// member, JUnit system-out), a passing test's only with --show-output
// (successes section, JSON "stdout", JUnit system-out), a benchmark's never.
// The run's tally and the JUnit report keep an output only when it is
// shown, so a passing test's output is released once its result has been
// handled. The outcome must be final: a worker that fails after reporting
// success turns its Ok into a failure when it is joined.
bool output_is_shown(const TestOutcome& outcome, bool show_output);

// The run's tally, kept by the console run on the main thread.
struct ConsoleState {
    std::unique_ptr<platform::OutputFile> log;
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::optional<Duration> exec_time;
    std::vector<std::pair<TestDescriptor, std::string>> failure_list;
    std::vector<std::pair<TestDescriptor, std::string>> success_list;
    std::vector<std::pair<TestDescriptor, std::string>> ignored_list;
    std::vector<std::pair<TestDescriptor, std::string>> time_limit_failure_list;
    bool show_output = false;
    // Whether the report's summary shows the lists' outputs: the pretty and
    // terse reports do (the successes section with show_output); the JSON
    // and JUnit reports write a test's output with its result, if at all,
    // and never look back at these lists.
    bool summary_shows_outputs = true;

    // Writes the log line when the log file is open.
    IoStatus log_result(const FinishedTest& finished);
    // Counts the result and keeps what the summary needs (a passing test's
    // output only when the summary shows it: show_output and
    // summary_shows_outputs).
    void record_result(const FinishedTest& finished);
    std::size_t current_test_count() const { return passed + failed + ignored + measured; }
};

// The interface of the pretty, terse, JSON and JUnit formatters.
class ReportFormatter {
public:
    virtual ~ReportFormatter() = default;
    virtual IoStatus on_discovery_start() = 0;
    virtual IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) = 0;
    virtual IoStatus on_discovery_end(const DiscoveryCounts& counts) = 0;
    virtual IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual IoStatus on_test_start(const TestDescriptor& descriptor) = 0;
    // `limit`: how long the test has been running (the long-running limit).
    virtual IoStatus on_test_timeout(const TestDescriptor& descriptor, Duration limit) = 0;
    virtual IoStatus on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                                    const std::optional<Duration>& exec_time, std::string_view output,
                                    const ConsoleState& state) = 0;
    // Writes the summary; the value is the verdict (true when nothing failed).
    virtual IoResult<bool> on_run_end(const ConsoleState& state) = 0;
    virtual IoStatus on_merged_doctest_times(double total, double compilation) = 0;
};

}  // namespace runner
