// The ready-made main of a suite made of TEST and BENCH declarations
// (library runner_main): link it, and the suite's sources need nothing but
// their declarations.
#include "runner/test.hpp"

int main() { return runner::run_registered_suite(); }
