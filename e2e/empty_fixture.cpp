// A suite with no tests at all: runner_main alone (authoring_e2e_test.cpp).
#include "runner/test.hpp"
