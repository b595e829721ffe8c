#include "console/listing.hpp"

#include "cli/selection.hpp"
#include "console/console.hpp"
#include "model/model.hpp"
#include "report/formatters/factory.hpp"

namespace runner {

namespace {

// Listing never colours, pads no names and has no times; the JUnit report
// has no listing of its own, so it lists like the pretty one.
FormatterOptions listing_formatter_options(ReportFormat format) {
    FormatterOptions options;
    options.format = format;
    options.listing = true;
    return options;
}

}  // namespace

std::string_view listing_kind(const TestFunction& function) {
    return is_bench_kind(function) ? "benchmark" : "test";
}

IoStatus list_tests(const RunOptions& options, std::vector<TestCase> cases) {
    if (options.format != ReportFormat::Json) return list_tests(options, std::move(cases), open_report_sink());
    // The JSON listing is read by programs (test discovery): like a JSON
    // run, it keeps standard output to itself.
    IoResult<std::unique_ptr<ReportSink>> sink = open_diverted_report_sink();
    if (!sink.is_ok()) return sink.error();
    return list_tests(options, std::move(cases), std::move(sink).value());
}

IoStatus list_tests(const RunOptions& options, std::vector<TestCase> cases, std::unique_ptr<ReportSink> sink) {
    // The formatter owns the sink; this pointer serves the final flush, which
    // brings out errors of output still held in buffers.
    ReportSink* sink_view = sink.get();
    std::unique_ptr<ReportFormatter> formatter = make_formatter(listing_formatter_options(options.format), std::move(sink));

    std::unique_ptr<platform::OutputFile> log;
    if (options.logfile) {
        IoResult<std::unique_ptr<platform::OutputFile>> opened = platform::create_output_file(*options.logfile);
        if (!opened.is_ok()) return opened.error();
        log = std::move(opened).value();
    }

    RUNNER_TRY(formatter->on_discovery_start());
    // Benchmarks keep their kind here: listing never converts them to tests.
    const std::vector<TestCase> selected = select_tests(options, std::move(cases));
    DiscoveryCounts counts;
    for (const TestCase& test : selected) {
        const std::string_view kind = listing_kind(test.function);
        if (is_bench_kind(test.function)) {
            ++counts.benchmarks;
        } else {
            ++counts.tests;
        }
        if (test.descriptor.ignore) ++counts.ignored;
        RUNNER_TRY(formatter->on_test_listed(test.descriptor, kind));
        if (log) {
            std::string line(kind);
            line += ' ';
            line += test.descriptor.name.text();
            line += '\n';
            RUNNER_TRY(log->write_all(line));
        }
    }
    RUNNER_TRY(formatter->on_discovery_end(counts));
    RUNNER_TRY(sink_view->flush());
    if (log) RUNNER_TRY(log->flush());
    return IoStatus::ok();
}

}  // namespace runner
