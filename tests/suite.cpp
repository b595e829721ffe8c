#include "tests/suite.hpp"

#include "tests/cases.hpp"

namespace intake {

runner::TestResult run_case(void (*body)()) {
    // A body that returns has finished with status 0; a failing body raises a
    // failure signal, which the runner's in-process run judges.
    body();
    return runner::termination_result(0);
}

namespace {

runner::TestResult message_file_body_accepted_test() { return run_case(&message_file_body_accepted); }
runner::TestResult positional_mangled_body_rejected_test() { return run_case(&positional_mangled_body_rejected); }
runner::TestResult stdin_body_accepted_test() { return run_case(&stdin_body_accepted); }

// A case's descriptor with its recorded span: the fixed line and the first and
// past-the-end columns of its name that the suite reports under the fixed
// path tests\brevoll. They are constants kept as recorded, not positions
// in this tree's source files.
runner::TestDescriptor describe(const char* name, std::size_t line, std::size_t col, std::size_t end_col) {
    runner::TestDescriptor d;
    d.name = runner::CaseName::static_name(name);
    d.ignore = false;
    d.ignore_message = std::nullopt;
    d.source_path = "tests\\brevoll";
    d.start_line = line;
    d.start_col = col;
    d.end_line = line;
    d.end_col = end_col;
    d.panic_expectation = runner::PanicExpectation::not_expected();
    d.expect_compile_failure = false;
    d.compile_only = false;
    d.kind = runner::TestKind::Integration;
    return d;
}

const runner::TestCase kMessageFile{describe("message_file_body_accepted", 67, 4, 30),
                                    runner::PlainTest{&message_file_body_accepted_test}};
const runner::TestCase kPositionalMangled{describe("positional_mangled_body_rejected", 98, 4, 36),
                                          runner::PlainTest{&positional_mangled_body_rejected_test}};
const runner::TestCase kStdinBody{describe("stdin_body_accepted", 42, 4, 23),
                                  runner::PlainTest{&stdin_body_accepted_test}};

}  // namespace

const runner::TestCase* const kSuiteTable[kSuiteSize] = {&kMessageFile, &kPositionalMangled, &kStdinBody};

}  // namespace intake
