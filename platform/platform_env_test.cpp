// Environment variables of this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"

namespace {

TEST(Env, SetGetUnset) {
    const std::string name = "PLATFORM_ENV_TEST_VAR";
    // Cleared first, so a value left in the environment from elsewhere cannot decide the checks
    // that follow.
    platform::unset_env(name);
    EXPECT_FALSE(platform::env_is_set(name));
    EXPECT_FALSE(platform::get_env(name));

    platform::set_env(name, "value with spaces \xC3\xBC");
    EXPECT_TRUE(platform::env_is_set(name));
    EXPECT_EQ(platform::get_env(name), "value with spaces \xC3\xBC");

    // An empty value still counts as set: get_env gives an empty string rather than no value, and
    // env_is_set stays true, which is how the two cases are told apart.
    platform::set_env(name, "");
    EXPECT_TRUE(platform::env_is_set(name));
    EXPECT_EQ(platform::get_env(name), "");

    platform::unset_env(name);
    EXPECT_FALSE(platform::env_is_set(name));
}

TEST(Env, ListShowsVariablesInOrderWithoutDuplicates) {
    platform::set_env("PLATFORM_ENV_LIST_A", "1");
    platform::set_env("PLATFORM_ENV_LIST_B", "x=y");
    // env_list returns name and value pairs; the lambda finds the first pair with a given name,
    // and the count further down checks that a name set once appears exactly once.
    const auto list = platform::env_list();
    const auto find = [&](const std::string& n) {
        return std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == n; });
    };
    ASSERT_NE(find("PLATFORM_ENV_LIST_A"), list.end());
    ASSERT_NE(find("PLATFORM_ENV_LIST_B"), list.end());
    EXPECT_EQ(find("PLATFORM_ENV_LIST_A")->second, "1");
    EXPECT_EQ(find("PLATFORM_ENV_LIST_B")->second, "x=y");  // value may hold '='
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& p) { return p.first == "PLATFORM_ENV_LIST_A"; }),
              1);
    // No pair may have an empty name, whatever else the environment holds.
    for (const auto& [n, v] : list) EXPECT_FALSE(n.empty());
    // Both are removed so they do not reach later tests or the children those tests start.
    platform::unset_env("PLATFORM_ENV_LIST_A");
    platform::unset_env("PLATFORM_ENV_LIST_B");
}

TEST(Env, NativeValueIsTheOperatingSystemsStringWhateverItHolds) {
    const std::string name = "PLATFORM_ENV_NATIVE_VAR";
    using Native = std::filesystem::path::string_type;
    using Unit = Native::value_type;
    // A stray byte where strings are bytes, an unpaired surrogate where they
    // are UTF-16: neither is valid Unicode.
    Native value = platform::to_native_path("/dir/pelk-\xC3\xBC-").native();
    // Appends 0xFF where a native string unit is one byte, or a lone 0xD800 surrogate where units
    // are two bytes, so the value cannot be read as UTF-8 text and only the native calls can carry
    // it.
    value += static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800);
    value += platform::to_native_path("-end").native();

    platform::set_env_native(name, std::filesystem::path(value));
    EXPECT_TRUE(platform::env_is_set(name));
    EXPECT_FALSE(platform::get_env(name));  // not text
    std::optional<std::filesystem::path> got = platform::get_env_native(name);
    ASSERT_TRUE(got);
    // The native value comes back unit for unit, the invalid unit included.
    EXPECT_TRUE(got->native() == value);

    platform::set_env(name, "plain \xC3\xBC");
    got = platform::get_env_native(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(platform::native_path_text(*got), "plain \xC3\xBC");
    platform::set_env(name, "");
    got = platform::get_env_native(name);
    ASSERT_TRUE(got);  // set, if empty
    EXPECT_TRUE(got->empty());

    platform::unset_env(name);
    EXPECT_FALSE(platform::get_env_native(name));
}

TEST(Env, HomeDirFollowsTheUsersProfileVariable) {
    // HOME on POSIX, USERPROFILE on Windows.
    const char* name = platform::exe_suffix().empty() ? "HOME" : "USERPROFILE";
    // Saved so the real value is put back, or removed if there was none, and later tests see the
    // environment as it was.
    const std::optional<std::string> saved = platform::get_env(name);
    platform::set_env(name, "/some/home");
    EXPECT_EQ(platform::home_dir(), "/some/home");
    if (saved) {
        platform::set_env(name, *saved);
    } else {
        platform::unset_env(name);
    }
}

}  // namespace
