#include "report/formatters/factory.hpp"

#include "report/formatters/json.hpp"
#include "report/formatters/junit.hpp"
#include "report/formatters/pretty.hpp"
#include "report/formatters/terse.hpp"

namespace runner {

std::unique_ptr<ReportFormatter> make_formatter(const FormatterOptions& options, std::unique_ptr<ReportSink> sink) {
    switch (options.format) {
        case ReportFormat::Terse:
            return std::make_unique<TerseReport>(std::move(sink), options);
        case ReportFormat::Json:
            // The formatter writes each line in one piece and never flushes.
            // In a run every line goes through to the OS at once, so the
            // events reported before a crash are never lost.
            if (options.listing) return std::make_unique<JsonReport>(std::move(sink));
            return std::make_unique<JsonReport>(make_write_through_sink(std::move(sink)));
        case ReportFormat::Junit:
            if (!options.listing) return std::make_unique<JunitReport>(std::move(sink));
            break;
        case ReportFormat::Pretty:
            break;
    }
    return std::make_unique<PrettyReport>(std::move(sink), options);
}

}  // namespace runner
