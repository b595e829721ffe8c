// The one file compiled with the tool's absolute build path: the path differs
// between checkouts, so whatever is compiled with it misses the compiler cache
// in a fresh clone. Keeping it alone here keeps that miss small.
#include "tests/home_fixture.hpp"

#ifndef PELK_BUILD_PATH
#error "the build defines PELK_BUILD_PATH, the absolute path of the built pelk executable"
#endif

namespace intake {

std::string_view pelk_build_path() { return PELK_BUILD_PATH; }

}  // namespace intake
