// A program that links the runner is plain C++ until an entry runs: no
// stream buffer is replaced, no terminate handler or thread-start hook is
// installed and no thread is named by static initialisers. A program of its
// own, so that nothing else has run an entry before.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "run/capture.hpp"
#include "run/failure.hpp"
#include "run/hooks.hpp"
#include "run/thread.hpp"
#include "runner/entry.hpp"

namespace runner {
namespace {

// The standard library gives the four standard streams buffers of one type;
// capture replaces those of the three output streams with its own.
bool standard_output_buffers_untouched() {
    const std::type_info& standard = typeid(*std::cin.rdbuf());
    return typeid(*std::cout.rdbuf()) == standard && typeid(*std::cerr.rdbuf()) == standard &&
           typeid(*std::clog.rdbuf()) == standard;
}

TEST(LinkedOnly, NothingChangesUntilAnEntryRuns) {
    EXPECT_TRUE(standard_output_buffers_untouched());
    EXPECT_FALSE(failure_hook_installed());
    EXPECT_FALSE(thread_start_hook_installed());
    EXPECT_FALSE(current_thread_has_name());
    EXPECT_EQ(current_thread_name(), "<unnamed>");

    // A listing changes no stream either; the entry names its thread.
    EXPECT_EQ(run_suite({"linked_only_test", "--list"}, {}, std::nullopt), 0);
    EXPECT_TRUE(standard_output_buffers_untouched());
    EXPECT_EQ(current_thread_name(), "main");

    // A run with captured output installs the stream capture, which this
    // check sees.
    EXPECT_EQ(run_suite({"linked_only_test"}, {}, std::nullopt), 0);
    EXPECT_FALSE(standard_output_buffers_untouched());
}

}  // namespace
}  // namespace runner
