// Printing from a test.
//
// While a test runs with its output captured (the default), what it prints
// through print_out / print_err, std::cout, std::cerr and std::clog, from its
// own thread or from helper threads (thread.hpp), is kept with the test and
// shown with its result (always for a failing test, with --show-output for a
// passing one), in write order. Bytes written straight to the operating
// system (printf, write, child processes) are not captured. Outside a
// captured test these write to the real standard output and standard error.
#pragma once

#include "runner/language_check.hpp"

#include <string_view>

namespace runner {

void print_out(std::string_view bytes);
void print_err(std::string_view bytes);

}  // namespace runner
