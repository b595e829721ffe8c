// A suite that declares one name twice: it must refuse to run (or list)
// anything (authoring_e2e_test.cpp).
#include "runner/test.hpp"

TEST(dup::same) {}
TEST(dup::other) {}
TEST(dup::same, IGNORE) {}
