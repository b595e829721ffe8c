// A fixture suite for driver_e2e_test.cpp: small tests that pass, fail,
// change the current directory or write plenty of output, to drive the
// report files a test driver asks for.
//
//   changes_directory  moves the process into DRIVER_FIXTURE_CD (when set)
//                      and passes
//   fails              raises "driver fixture failure"
//   passes             passes
//   prints_plenty      prints 64 KiB of captured output and fails (so the
//                      JUnit document holds the output)
#include <filesystem>
#include <optional>
#include <string>

#include "platform/env.hpp"
#include "runner/capture.hpp"
#include "runner/failure.hpp"
#include "runner/test.hpp"

TEST(changes_directory) {
    const std::optional<std::filesystem::path> folder = platform::get_env_native("DRIVER_FIXTURE_CD");
    if (folder) std::filesystem::current_path(*folder);
}

TEST(fails) { runner::fail("driver fixture failure"); }

TEST(passes) {}

TEST(prints_plenty) {
    const std::string line(1023, 'p');
    for (int i = 0; i < 64; ++i) runner::print_out(line + "\n");
    runner::fail("printed plenty");
}
