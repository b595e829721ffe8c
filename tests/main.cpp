// The intake suite program: hands the test table to the runner entry, which
// parses the command line, runs or lists the tests, reports, and returns the
// exit status (101 when anything failed).
#include "runner/entry.hpp"
#include "tests/suite.hpp"

int main() { return runner::run_static_suite(intake::kSuiteTable, intake::kSuiteSize); }
