// What the pretty and terse reports have in common: the sink with its
// colour rule, the "test {name} ... " line start, the outcome sections and
// the summary line. Every piece of text is flushed as soon as it is written,
// so each word reaches the console the moment it is known; the pieces of
// one report event can be gathered into one write (as_one_write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "report/report.hpp"

namespace runner {

// Palette numbers used by the human-readable reports.
enum class ReportColour : std::uint32_t { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

class HumanOutput {
public:
    // Uses `use_colour`, `column_width` and `multithreaded` of the options.
    HumanOutput(std::unique_ptr<ReportSink> sink, const FormatterOptions& options);
    // Text still kept back is written (a run ended by an error keeps it).
    ~HumanOutput();
    HumanOutput(const HumanOutput&) = delete;
    HumanOutput& operator=(const HumanOutput&) = delete;

    bool multithreaded() const { return multithreaded_; }
    bool use_colour() const { return use_colour_; }

    // Writes all of `text`, then flushes (inside as_one_write: holds it).
    IoStatus write_plain(std::string_view text);
    // On a terminal: set the colour (when colours are on), write, reset
    // (when colours are on), flush. On plain output: write and flush only.
    IoStatus write_coloured(std::string_view text, ReportColour colour);
    // Runs `body` (the writes of one report event) holding its plain text,
    // then writes all of it with one write and one flush: a pipe's reader is
    // woken once per line, not once per word. A colour change on a terminal
    // writes what is held before it. Nothing is held once `body` has
    // returned, so a crash later loses none of it. On an error the held
    // text is dropped and the error returned.
    template <typename Body>
    IoStatus as_one_write(Body&& body) {
        const bool outer = !holding_;
        holding_ = true;
        IoStatus status = body();
        if (!outer) return status;
        holding_ = false;
        if (!status.is_ok()) {
            pending_.clear();
            return status;
        }
        return write_held();
    }
    // as_one_write, except that the text is kept back, to go out with the
    // next write (for a result line that the next test's line start follows
    // at once). The sink holds a copy meanwhile (ReportSink::hold), which it
    // writes should the process crash first; where it cannot, the text is
    // written now.
    template <typename Body>
    IoStatus as_one_write_carried(Body&& body) {
        if (holding_) return body();
        holding_ = true;
        IoStatus status = body();
        holding_ = false;
        if (!status.is_ok()) {
            pending_.clear();
            return status;
        }
        return carry_held();
    }

    // "test {name} - {label} ... " or "test {name} ... ", the name padded
    // to the column width when its padding says so.
    IoStatus write_test_line_start(const TestDescriptor& descriptor);
    // The captured outputs of `entries` followed by their sorted names,
    // between two "\n{title}:\n" headers.
    IoStatus write_outcome_section(const std::vector<std::pair<TestDescriptor, std::string>>& entries,
                                   std::string_view title);

    // Operations whose text is the same in both reports.
    IoStatus write_listed(const TestDescriptor& descriptor, std::string_view kind);
    IoStatus write_running(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed);
    // "test {name} has been running for over {limit} seconds" (whole seconds).
    IoStatus write_timeout(const TestDescriptor& descriptor, Duration limit);
    IoStatus write_merged_doctest_times(double total, double compilation);
    // "\ntest result: ok. 1 passed; ...; finished in 0.25s\n\n".
    IoStatus write_summary_line(const ConsoleState& state);

private:
    // Writes and flushes the held text, if any (a carried text with it).
    IoStatus write_held();
    // Keeps the held text for the next write (as_one_write_carried).
    IoStatus carry_held();
    IoStatus write_summary_pieces(const ConsoleState& state);

    std::unique_ptr<ReportSink> sink_;
    bool holding_ = false;
    std::string pending_;
    // pending_ holds text of an earlier event, which the sink holds too.
    bool carried_ = false;
    bool use_colour_;
    std::size_t column_width_;
    bool multithreaded_;
};

}  // namespace runner
