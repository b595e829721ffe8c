// The suite's table: names in byte order, the recorded positions and the
// fields every entry shares.
#include "tests/suite.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runner/failure.hpp"

namespace {

// Compares each entry with its recorded name and span and with the fields all entries share; the
// loop assumes kSuiteSize equals the three expected rows.
TEST(SuiteTable, EntriesInByteOrderWithTheirSpans) {
    struct Expected {
        const char* name;
        std::size_t line, col, end_col;
    };
    const Expected expected[] = {
        {"message_file_body_accepted", 67, 4, 30},
        {"positional_mangled_body_rejected", 98, 4, 36},
        {"stdin_body_accepted", 42, 4, 23},
    };
    for (std::size_t i = 0; i < intake::kSuiteSize; ++i) {
        const runner::TestDescriptor& d = intake::kSuiteTable[i]->descriptor;
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.name.text(), expected[i].name);
        EXPECT_EQ(d.name.form(), runner::CaseName::Form::Static);
        EXPECT_EQ(d.start_line, expected[i].line);
        EXPECT_EQ(d.end_line, expected[i].line);
        EXPECT_EQ(d.start_col, expected[i].col);
        // For message_file_body_accepted, 30 - 4 = 26, the name's length.
        EXPECT_EQ(d.end_col, expected[i].end_col);
        // The span covers exactly the name.
        EXPECT_EQ(d.end_col - d.start_col, d.name.text().size());
        EXPECT_EQ(d.source_path, "tests\\brevoll");
        EXPECT_EQ(d.kind, runner::TestKind::Integration);
        EXPECT_FALSE(d.ignore);
        EXPECT_FALSE(d.ignore_message.has_value());
        EXPECT_EQ(d.panic_expectation.kind, runner::PanicExpectation::Kind::NotExpected);
        EXPECT_FALSE(d.expect_compile_failure);
        EXPECT_FALSE(d.compile_only);
        EXPECT_TRUE(std::holds_alternative<runner::PlainTest>(intake::kSuiteTable[i]->function));
        if (i > 0) {
            // Strictly less than the previous name, so the table is in byte order and holds no
            // duplicate names.
            EXPECT_LT(intake::kSuiteTable[i - 1]->descriptor.name.text(), d.name.text());
        }
    }
}

void passing_body() {}
// runner::fail raises runner::FailureSignal, as the next test expects.
void failing_body() { runner::fail("case body failed"); }

TEST(SuiteTable, ABodyThatReturnsIsSuccessAndAFailingBodyRaises) {
    EXPECT_TRUE(intake::run_case(&passing_body).is_success());
    // run_case does not catch the signal, so it reaches the caller.
    EXPECT_THROW((void)intake::run_case(&failing_body), runner::FailureSignal);
}

TEST(SuiteTable, NonZeroTerminationCodesFailWithTheRunnersMessage) {
    // A negative code is still non-zero; the message shows it in parentheses.
    const runner::TestResult r = runner::termination_result(-3);
    ASSERT_FALSE(r.is_success());
    EXPECT_EQ(r.message(),
              "the test returned a termination value with a non-zero status code (-3) which indicates a failure");
    // Only status 0 counts as success.
    EXPECT_TRUE(runner::termination_result(0).is_success());
}

}  // namespace
