/*
 * Shared writing layer of the human-readable reports. Every piece of text goes through write_plain
 * or write_coloured to the owned sink, and each write made outside a hold is flushed at once.
 * as_one_write sets holding_, so the pieces gather in pending_ and go out through a single
 * write_held call. as_one_write_carried instead passes pending_ to carry_held, which asks the sink
 * to keep a copy and sets carried_; the next write_plain or line start appends to that text, and
 * both go out together. A colour change writes pending_ first, and the destructor writes any
 * carried text that is still left.
 */
#include "report/formatters/human_output.hpp"

#include <cstdlib>

#include "cli/joined.hpp"
#include "model/model.hpp"
#include "model/text.hpp"
#include "platform/utf8.hpp"

namespace runner {

// Only these three option fields are copied. The sink belongs to this object for its whole
// lifetime.
HumanOutput::HumanOutput(std::unique_ptr<ReportSink> sink, const FormatterOptions& options)
    : sink_(std::move(sink)),
      use_colour_(options.use_colour),
      column_width_(options.column_width),
      multithreaded_(options.multithreaded) {}

HumanOutput::~HumanOutput() {
    // The status is discarded because a destructor has no caller to report to. Only carried_ is
    // tested here, so only carried text is written at this point.
    if (carried_) (void)write_held();
}

IoStatus HumanOutput::write_plain(std::string_view text) {
    // While holding, text only accumulates. When text is carried and nothing is held, the new text
    // is appended to it and both leave in one write_held call: a carried "ok\n" followed by "test
    // b ... " becomes a single write.
    if (holding_ || carried_) {
        pending_ += text;
        return holding_ ? IoStatus::ok() : write_held();
    }
    // Outside a hold, every write is followed by a flush, so each word reaches the console as soon
    // as it is known.
    RUNNER_TRY(sink_->write_all(text));
    return sink_->flush();
}

IoStatus HumanOutput::write_held() {
    // With nothing pending there is neither a write nor a flush, so an as_one_write whose body
    // wrote nothing makes no sink call.
    if (pending_.empty()) return IoStatus::ok();
    // Written or not, the bytes are gone; the buffer keeps its room for the
    // next event's text.
    const IoStatus wrote = sink_->write_all(pending_);
    pending_.clear();
    if (carried_) {
        // Only now: a crash during the write still finds the text held.
        carried_ = false;
        sink_->release_held();
    }
    // A write error is returned only after the carried state is cleared. Even a failed write
    // therefore leaves carried_ false and the sink's copy released.
    RUNNER_TRY(wrote);
    return sink_->flush();
}

IoStatus HumanOutput::carry_held() {
    // Nothing to keep back, so carried_ stays false and the sink is not asked to hold anything.
    if (pending_.empty()) return IoStatus::ok();
    // When hold returns false the sink cannot keep a copy, so the text is written now instead of
    // being kept back.
    if (!sink_->hold(pending_)) return write_held();
    carried_ = true;
    return IoStatus::ok();
}

IoStatus HumanOutput::write_coloured(std::string_view text, ReportColour colour) {
    // Colour operations are only ever sent to a terminal; plain output gets
    // the bare text whatever the colour setting says.
    const bool colour_codes = sink_->is_terminal() && use_colour_;
    // Going through write_plain means uncoloured text joins any held or carried text like every
    // other piece.
    if (!colour_codes) return write_plain(text);
    // The colour change goes to the terminal itself: what is held goes first.
    RUNNER_TRY(write_held());
    // Only the status of these terminal operations matters here. The palette number is the
    // ReportColour value itself, for example Green is 2.
    RUNNER_TRY(sink_->set_foreground(static_cast<std::uint32_t>(colour)).status());
    RUNNER_TRY(sink_->write_all(text));
    RUNNER_TRY(sink_->reset_colours().status());
    return sink_->flush();
}

IoStatus HumanOutput::write_test_line_start(const TestDescriptor& descriptor) {
    // Built in one piece: "test ", the name padded to the column, the label.
    const std::string_view name = descriptor.name.text();
    const std::string_view label = test_mode_label(descriptor);
    // Padding is added only for PadRight names shorter than column_width_. With width 10, the
    // 4-byte name "a::b" gets 6 spaces. A 12-byte name gets 0 spaces, because the subtraction is
    // never reached.
    const std::size_t padding = descriptor.name.padding() == NameAlign::PadRight && name.size() < column_width_
                                    ? column_width_ - name.size()
                                    : 0;
    const auto build = [&](std::string& line) {
        // The reservation covers the fixed pieces "test " (5), " - " (3) and " ... " (5), plus the
        // name, the padding and the label.
        line.reserve(line.size() + 5 + name.size() + padding + 3 + label.size() + 5);
        line += "test ";
        line += name;
        line.append(padding, ' ');
        if (!label.empty()) {
            line += " - ";
            line += label;
        }
        line += " ... ";
    };
    if (holding_ || carried_) {
        // Joins what is held (a serial run's previous result): built in place.
        build(pending_);
        // When text is carried and nothing is held, the previous result and this line start leave
        // together in one write.
        return holding_ ? IoStatus::ok() : write_held();
    }
    std::string line;
    build(line);
    return write_plain(line);
}

IoStatus HumanOutput::write_outcome_section(const std::vector<std::pair<TestDescriptor, std::string>>& entries,
                                            std::string_view title) {
    // The same header is written twice: once above the captured outputs and once above the list of
    // names.
    const std::string header = joined({"\n", title, ":\n"});
    RUNNER_TRY(write_plain(header));

    std::vector<std::string_view> names;
    names.reserve(entries.size());
    std::string block;
    for (const auto& [descriptor, output] : entries) {
        names.emplace_back(descriptor.name.text());
        // A test with empty output is still listed by name but gets no "---- name stdout ----"
        // block.
        if (output.empty()) continue;
        block += "---- ";
        block += descriptor.name.text();
        block += " stdout ----\n";
        platform::utf8::append_lossy(block, output);
        block += '\n';
    }
    // The blank line and the output block appear only if at least one entry had output. Otherwise
    // the second header directly follows the first.
    if (!block.empty()) {
        RUNNER_TRY(write_plain("\n"));
        RUNNER_TRY(write_plain(block));
    }

    RUNNER_TRY(write_plain(header));
    // Byte order, by the C library's sort: no sort of our own is compiled
    // for this cold list (never handed the null array of an empty vector).
    if (names.size() > 1) {
        // The captureless lambda converts to the function pointer qsort needs. compare gives a
        // negative, zero or positive int. The views point into `entries`, which must stay alive
        // until the loop below ends.
        std::qsort(names.data(), names.size(), sizeof(std::string_view), [](const void* left, const void* right) {
            return static_cast<const std::string_view*>(left)->compare(*static_cast<const std::string_view*>(right));
        });
    }
    for (const std::string_view name : names) {
        RUNNER_TRY(write_plain(joined({"    ", name, "\n"})));
    }
    return IoStatus::ok();
}

IoStatus HumanOutput::write_listed(const TestDescriptor& descriptor, std::string_view kind) {
    std::string line(descriptor.name.text());
    line += ": ";
    line += kind;
    line += '\n';
    return write_plain(line);
}

IoStatus HumanOutput::write_running(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    // Only a count of exactly 1 uses "test". A count of 0 prints "running 0 tests".
    std::string line = joined({"\nrunning ", DecimalDigits(test_count), test_count == 1 ? " test" : " tests"});
    if (shuffle_seed) append_joined(line, {" (shuffle seed: ", DecimalDigits(*shuffle_seed), ")"});
    line += '\n';
    return write_plain(line);
}

IoStatus HumanOutput::write_timeout(const TestDescriptor& descriptor, Duration limit) {
    const std::string line = joined(
        {"test ", descriptor.name.text(), " has been running for over ", DecimalDigits(limit.secs), " seconds\n"});
    return write_plain(line);
}

IoStatus HumanOutput::write_merged_doctest_times(double total, double compilation) {
    return write_plain(joined({"all doctests ran in ", fixed_decimals(total, 2), "s; merged doctests compilation took ",
                               fixed_decimals(compilation, 2), "s\n"}));
}

IoStatus HumanOutput::write_summary_line(const ConsoleState& state) {
    // The summary pieces gather into one write. On a terminal with colours, the coloured verdict
    // splits it into the text before it, the colour operations and the rest.
    return as_one_write([&] { return write_summary_pieces(state); });
}

IoStatus HumanOutput::write_summary_pieces(const ConsoleState& state) {
    RUNNER_TRY(write_plain("\ntest result: "));
    // The verdict depends on failed alone. Ignored, measured or flaky counts never turn it red.
    if (state.failed == 0) {
        RUNNER_TRY(write_coloured("ok", ReportColour::Green));
    } else {
        RUNNER_TRY(write_coloured("FAILED", ReportColour::Red));
    }
    std::string rest = joined({". ", DecimalDigits(state.passed), " passed; ", DecimalDigits(state.failed), " failed; ",
                               DecimalDigits(state.ignored), " ignored; ", DecimalDigits(state.measured), " measured; ",
                               DecimalDigits(state.filtered_out), " filtered out"});
    // The flaky count appears only when it is nonzero. exec_time appears only when it is present,
    // rounded to 2 decimals, for example 0.25s.
    if (state.flaky != 0) append_joined(rest, {"; ", DecimalDigits(state.flaky), " flaky"});
    if (state.exec_time) {
        append_joined(rest, {"; finished in ", fixed_decimals(state.exec_time->as_secs_f64(), 2), "s"});
    }
    rest += "\n\n";
    return write_plain(rest);
}

}  // namespace runner
