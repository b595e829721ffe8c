// Suites written with the authoring macros (authoring_fixture.cpp,
// duplicate_fixture.cpp, empty_fixture.cpp), run as built programs.
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"

namespace {

class AuthoringE2e : public ::testing::Test {
protected:
    void SetUp() override { e2e::clear_runner_environment(); }
};

TEST_F(AuthoringE2e, Placeholder) {}

}  // namespace
