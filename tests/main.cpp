// The intake suite program: hands the test table to the runner entry, which
// parses the command line, runs or lists the tests, reports, and ends the
// process with status 101 when anything failed.
#include "runner/entry.hpp"
#include "tests/suite.hpp"

int main() {
    runner::run_static_suite(intake::kSuiteTable, intake::kSuiteSize);
    return 0;
}
