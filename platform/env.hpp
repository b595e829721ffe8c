// Environment variables of this process, and the user's home directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Value of an environment variable; std::nullopt when unset or when the value
// is not valid Unicode.
std::optional<std::string> get_env(std::string_view name);
// Value of an environment variable exactly as the operating system holds it
// (bytes on POSIX, UTF-16 on Windows), valid Unicode or not, as a path;
// std::nullopt only when unset. For values that name files.
std::optional<std::filesystem::path> get_env_native(std::string_view name);
// Sets a variable to an operating-system string (tests use it for values
// that are not valid Unicode).
void set_env_native(std::string_view name, const std::filesystem::path& value);
// Whether a variable is set at all (whatever its value).
bool env_is_set(std::string_view name);
// Every variable as (name, value), in the order the environment lists them.
std::vector<std::pair<std::string, std::string>> env_list();
// Changing this process's environment (used by tests and fixtures).
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// The user's home directory (USERPROFILE / HOME), if known.
std::optional<std::string> home_dir();

}  // namespace platform
