// The JSON event report: one JSON object per line for every run event,
// finished test and listed test, and one line at the end of a run or listing.
//
// Line syntax, byte for byte: "{ ", the members separated by ", ", " }" and
// one line feed. A member is "\"key\": value". Each line is built in memory
// and handed to the sink in one write; the formatter never flushes.
//
// Strings. Every string value goes through json_escape, which guarantees
// that each line is valid JSON whatever bytes a name, message or captured
// output holds:
//   - the text is first read as UTF-8, each invalid sequence (maximal
//     subpart) becoming U+FFFD, because a JSON text must be UTF-8; valid
//     UTF-8 passes unchanged, multi-byte characters included;
//   - then, byte by byte: '"' and '\' get a backslash, 0x08 0x09 0x0A 0x0C
//     0x0D become \b \t \n \f \r, every other byte 0x00-0x1F and 0x7F
//     becomes \u00XX with lower-case hex digits; the solidus is not escaped.
//
// Numbers. Unsigned integers are decimal. Doubles are the shortest text that
// reads back as the same double, in plain positional notation (no exponent,
// no fractional part when whole). NaN and the infinities have no JSON
// number, so they are written as null: a reader sees "no value" instead of a
// broken line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.hpp"
#include "report/report.hpp"

namespace runner {

// Appends `text` escaped as described above (without the surrounding quotes).
void append_json_escaped(std::string& out, std::string_view text);
std::string json_escape(std::string_view text);

// A JSON number for a double: the shortest positional text, or "null" for
// NaN and the infinities.
std::string json_number(double value);
void append_json_number(std::string& out, double value);

class JsonReport final : public ReportFormatter {
public:
    explicit JsonReport(std::unique_ptr<ReportSink> sink);

    IoStatus on_discovery_start() override;
    IoStatus on_test_listed(const TestDescriptor& descriptor, std::string_view kind) override;
    IoStatus on_discovery_end(const DiscoveryCounts& counts) override;
    IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    IoStatus on_test_start(const TestDescriptor& descriptor) override;
    IoStatus on_test_timeout(const TestDescriptor& descriptor, Duration limit) override;
    IoStatus on_test_result(const TestDescriptor& descriptor, const TestOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;
    IoStatus on_merged_doctest_times(double total, double compilation) override;

private:
    // The line to build, emptied.
    std::string& new_line();
    // Ends the line built and hands it to the sink in a single write.
    IoStatus write_line();
    IoStatus write_test_event(std::string_view event, const TestDescriptor& descriptor);

    std::unique_ptr<ReportSink> sink_;
    std::string line_;
};

}  // namespace runner
