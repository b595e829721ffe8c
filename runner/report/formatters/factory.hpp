// The one place that turns formatter options into a formatter.
#pragma once

#include <memory>

#include "report/report.hpp"
#include "report/sink.hpp"

namespace runner {

// The formatter `options.format` names, writing to `sink`: pretty, terse,
// JSON or JUnit; for a listing in the JUnit format, the pretty one.
std::unique_ptr<ReportFormatter> make_formatter(const FormatterOptions& options, std::unique_ptr<ReportSink> sink);

}  // namespace runner
