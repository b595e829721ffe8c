/*
 * Checks make_formatter in two ways. A table of format and listing pairs checks which concrete
 * formatter comes back, identified by dynamic_cast. A second test checks that the pretty and terse
 * formatters it builds follow the colour, threading and timing options, read back from an
 * in-memory sink the test keeps hold of.
 */
#include "report/formatters/factory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "report/formatters/json.hpp"
#include "report/formatters/junit.hpp"
#include "report/formatters/pretty.hpp"
#include "report/formatters/terse.hpp"
#include "support/memory_sink.hpp"

namespace runner {
namespace {

// Other covers a formatter that matches none of the four casts, so an unexpected type fails the
// comparison and does not stop the test.
enum class Made { Pretty, Terse, Json, Junit, Other };

// Tries each concrete type in turn; a null cast result means the formatter is not that type, and
// the first match wins.
Made kind_of(const ReportFormatter& formatter) {
    if (dynamic_cast<const PrettyReport*>(&formatter) != nullptr) return Made::Pretty;
    if (dynamic_cast<const TerseReport*>(&formatter) != nullptr) return Made::Terse;
    if (dynamic_cast<const JsonReport*>(&formatter) != nullptr) return Made::Json;
    if (dynamic_cast<const JunitReport*>(&formatter) != nullptr) return Made::Junit;
    return Made::Other;
}

// Both listing values for each of the four formats; Junit with listing set is the only pair whose
// expected kind differs from its format.
TEST(MakeFormatter, OneFormatterPerFormatAndJunitListsLikePretty) {
    struct Case {
        ReportFormat format;
        bool listing;
        Made made;
    };
    const std::vector<Case> cases = {
        {ReportFormat::Pretty, false, Made::Pretty}, {ReportFormat::Pretty, true, Made::Pretty},
        {ReportFormat::Terse, false, Made::Terse},   {ReportFormat::Terse, true, Made::Terse},
        {ReportFormat::Json, false, Made::Json},     {ReportFormat::Json, true, Made::Json},
        {ReportFormat::Junit, false, Made::Junit},   {ReportFormat::Junit, true, Made::Pretty},
    };
    for (const Case& c : cases) {
        FormatterOptions options;
        options.format = c.format;
        options.listing = c.listing;
        std::unique_ptr<ReportFormatter> formatter = make_formatter(options, std::make_unique<MemorySink>());
        ASSERT_NE(formatter, nullptr);
        // The loop goes on after a failed EXPECT, so the streamed format number and listing flag
        // say which row failed.
        EXPECT_EQ(kind_of(*formatter), c.made) << static_cast<int>(c.format) << " listing " << c.listing;
    }
}

TEST(MakeFormatter, HumanReadableReportsFollowTheOptions) {
    TestDescriptor d;
    d.name = CaseName::static_name("a");
    d.kind = TestKind::Unit;
    ConsoleState state;

    // Colour on a terminal, serial (the line is started with the test) and
    // the time after the result.
    MemorySink pretty_sink(true);
    FormatterOptions options;
    options.use_colour = true;
    options.time_limits = TimeLimits{};
    // The formatter owns only the view, while the test keeps pretty_sink and reads its text after
    // each call.
    std::unique_ptr<ReportFormatter> pretty = make_formatter(options, std::make_unique<MemorySinkView>(pretty_sink));
    ASSERT_TRUE(pretty->on_test_start(d).is_ok());
    EXPECT_EQ(pretty_sink.text(), "test a ... ");
    ASSERT_TRUE(pretty->on_test_result(d, TestOutcome::ok(), Duration::from_millis(10), "", state).is_ok());
    // The colour shows in the sink's text as the <fg:2> and <reset> markers, and the 10 ms result
    // shows as <0.010s> after it.
    EXPECT_EQ(pretty_sink.text(), "test a ... <fg:2>ok<reset> <0.010s>\n");

    // Several threads: nothing at the start, the whole line with the result;
    // no colour asked for, none sent.
    MemorySink terse_sink(true);
    FormatterOptions terse_options;
    terse_options.format = ReportFormat::Terse;
    terse_options.multithreaded = true;
    std::unique_ptr<ReportFormatter> terse =
        make_formatter(terse_options, std::make_unique<MemorySinkView>(terse_sink));
    ASSERT_TRUE(terse->on_test_start(d).is_ok());
    // No duration is given, so the expected line has no time in it.
    ASSERT_TRUE(terse->on_test_result(d, TestOutcome::failed(), std::nullopt, "", state).is_ok());
    EXPECT_EQ(terse_sink.text(), "a --- FAILED\n");
}

}  // namespace
}  // namespace runner
