/*
 * Tests that joined and append_joined copy pieces in order, whether the pieces are empty, the list
 * is empty or a piece holds a NUL byte, and that DecimalDigits writes what std::to_string writes.
 */
#include "cli/joined.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace runner {
namespace {

TEST(Joined, PutsThePiecesOneAfterAnother) {
    const std::string owned = "owned";
    EXPECT_EQ(joined({}), "");
    EXPECT_EQ(joined({"a"}), "a");
    // The "\0z" piece checks that pieces are copied by their length rather than up to a
    // terminator. The expected string needs its explicit length 8 for the same reason.
    EXPECT_EQ(joined({"", "x", "", owned, std::string_view("\0z", 2)}), std::string("xowned\0z", 8));

    std::string out = "start:";
    append_joined(out, {"one", " ", owned});
    EXPECT_EQ(out, "start:one owned");
    append_joined(out, {});
    EXPECT_EQ(out, "start:one owned");
}

TEST(DecimalDigits, WritesWhatToStringWrites) {
    for (const std::uint64_t value :
         {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{99}, std::uint64_t{1000},
          std::uint64_t{4294967296}, std::uint64_t{18446744073709551615u}}) {
        // UINT64_MAX has 20 digits, so it fills the whole buffer and start_ ends at 0.
        EXPECT_EQ(std::string(DecimalDigits(value)), std::to_string(value));
    }
    EXPECT_EQ(joined({"[", DecimalDigits(42), "|", DecimalDigits(0), "]"}), "[42|0]");
}

}  // namespace
}  // namespace runner
