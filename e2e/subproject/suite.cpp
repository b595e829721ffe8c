// A suite of the consumer's that tests its own "runner" library.
#include "runner/test.hpp"

int consumer_runner_value();

TEST(own_runner_library_answers) { CHECK_EQ(consumer_runner_value(), 42); }
TEST(second_test_runs_too) { CHECK(consumer_runner_value() > 0); }
