// The JUnit document of a report file (--report junit=PATH, XML_OUTPUT_FILE):
// the flavour CI servers display fully. The console's JUnit report
// (junit.hpp) keeps its own bytes; this one differs from it in that:
//   - every selected test is a <testcase>, an ignored one with
//     <skipped/> (its reason as the message when it has one);
//   - every time is measured (the run measures it for report files);
//   - a failure is <failure message="{headline}" type="failure|timeout|crash">
//     with the whole failure report as its text (failure_text.hpp), then the
//     captured output in <system-out>;
//   - each failed attempt before the last is a <flakyFailure> (the test
//     passed in the end) or a <rerunFailure> (it failed every attempt), with
//     message and type, the attempt's report in <stackTrace> and its output
//     in <system-out>;
//   - each <testcase> has file and line (the test's source position; none
//     for a test registered without one), the
//     <testsuite> a timestamp (ISO 8601, UTC, no zone suffix) and hostname;
//   - one element per line; the totals are on the one <testsuite> (the
//     <testsuites> root has no attributes, as the stricter schema wants).
// Text escaping, CDATA and numbers are those of junit.hpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "report/report.hpp"

namespace runner {

// "YYYY-MM-DDThh:mm:ss" in UTC, whole seconds.
std::string iso8601_utc(std::chrono::system_clock::time_point when);

class JunitFileReport final : public ReportFormatter {
public:
    // `timestamp` and `host` are written on the suite as they are.
    JunitFileReport(std::unique_ptr<ReportSink> sink, std::string timestamp, std::string host);

    IoStatus on_test_finished(const FinishedTest& finished, const ConsoleState& state) override;
    IoResult<bool> on_run_end(const ConsoleState& state) override;

private:
    std::unique_ptr<ReportSink> sink_;
    std::string timestamp_;
    std::string host_;
    // Each finished test's <testcase> element, in the order they finished.
    std::vector<std::string> cases_;
};

}  // namespace runner
