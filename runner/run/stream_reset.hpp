// The standard streams as each test finds them.
#pragma once

namespace runner {

// Puts std::cout, std::cerr and std::clog back the way a test must find
// them: in a good state (a test that set badbit on std::cout does not
// silence the tests after it) and, once install_stream_capture()
// (capture.hpp) has run, writing through the capture again, whatever buffer
// a test put in their place (std::ios_base::sync_with_stdio(false) swaps
// them). The run calls it before each test body. Implemented in capture.cpp.
void reset_test_streams();

}  // namespace runner
