// Listing mode (--list): reports the tests a run would select instead of
// running them.
#pragma once

#include <memory>
#include <vector>

#include "cli/options.hpp"
#include "report/report.hpp"
#include "model/io.hpp"
#include "runner/model.hpp"

namespace runner {

// "test" for Test and BenchAsTest functions, "benchmark" for Bench functions.
std::string_view listing_kind(const TestFunction& function);

// Lists the selected tests on standard output in the chosen format and, when
// a log file is asked for, as "{kind} {name}" lines in that file. Returns the
// first I/O error. Nothing is run and no thread is started. A JSON listing
// writes through open_diverted_report_sink (console.hpp), so stray output
// cannot break the stream a discovery step reads.
IoStatus list_tests(const RunOptions& options, std::vector<TestCase> cases);

// The same, writing the report to `sink`.
IoStatus list_tests(const RunOptions& options, std::vector<TestCase> cases, std::unique_ptr<ReportSink> sink);

}  // namespace runner
