// Fuzzes command-line parsing with arbitrary argument lists.
//
// Input layout: the first byte chooses which runner environment variables
// are set; the rest is split at NUL bytes. The first piece is the value given
// to every chosen variable, the other pieces are the arguments after the
// program name. A failure signal (a malformed TEST_SHUFFLE_SEED or TEST_TIME_
// value) is an expected outcome; anything else that escapes, or an outcome
// that breaks the invariants checked below, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "run/capture.hpp"
#include "runner/failure.hpp"

namespace {

constexpr const char* kVariables[] = {"TEST_ALLOW_UNSTABLE", "TEST_NOCAPTURE",        "TEST_SHUFFLE",
                                      "TEST_SHUFFLE_SEED",   "TEST_TIME_UNIT",        "TEST_TIME_INTEGRATION",
                                      "TEST_TIME_DOCTEST"};

void check(bool condition) {
    if (!condition) std::abort();
}

bool valid_bounds(const runner::TimeBounds& b) { return b.warn <= b.critical && b.warn.nanos < 1'000'000'000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mask = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t nul = rest.find('\0', start);
        pieces.emplace_back(rest.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    const std::string env_value = pieces.front();
    std::vector<std::string> arguments{"prog"};
    arguments.insert(arguments.end(), pieces.begin() + 1, pieces.end());

    int help_writes = 0;
    int warning_writes = 0;
    runner::ParseContext context;
    context.env = [&](std::string_view name) -> std::optional<std::string> {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if ((mask & (1u << i)) != 0 && name == kVariables[i]) return env_value;
        }
        return std::nullopt;
    };
    context.write_help = [&](std::string_view text) {
        ++help_writes;
        check(text.substr(0, 12) == "Usage: prog ");
        return runner::IoStatus{};
    };
    context.write_warning = [&](std::string_view text) {
        ++warning_writes;
        check(text == "warning: `--logfile` is deprecated");
    };

    // Failure reports land in a buffer instead of the console.
    const runner::SharedCapture previous = runner::set_capture(std::make_shared<runner::CaptureBuffer>());
    try {
        const runner::ParseOutcome outcome = runner::parse_command_line(arguments, context);
        if (const auto* ready = std::get_if<runner::Ready>(&outcome)) {
            const runner::RunOptions& o = ready->options;
            check(help_writes == 0);
            check(warning_writes == (o.logfile ? 1 : 0));
            check(!o.test_threads || *o.test_threads > 0);
            check(o.filters.size() + 1 <= arguments.size());
            const bool unstable_allowed = (mask & 1u) != 0;
            if (!unstable_allowed) {
                check(o.format == runner::ReportFormat::Pretty || o.format == runner::ReportFormat::Terse);
                check(!o.shuffle && !o.shuffle_seed && !o.time_limits && !o.fail_fast);
            }
            if (o.time_limits) {
                check(valid_bounds(o.time_limits->unit));
                check(valid_bounds(o.time_limits->integration));
                check(valid_bounds(o.time_limits->documentation));
            }
            check(!o.failures_abort);
        } else if (const auto* rejected = std::get_if<runner::Rejected>(&outcome)) {
            check(!rejected->message.empty());
            check(help_writes == 0 && warning_writes == 0);
        } else {
            check(help_writes == 1 && warning_writes == 0);
        }
    } catch (const runner::FailureSignal& signal) {
        const std::optional<std::string_view> text = runner::payload_text(signal.payload());
        check(text.has_value() && !text->empty());
        check(help_writes == 0 && warning_writes == 0);
    }
    runner::set_capture(previous);
    return 0;
}
