// Environment variables. Every access in this layer takes one lock, because
// getenv/setenv are not safe against each other across threads.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

#include "platform/common/internal.hpp"
#include "platform/env.hpp"
#include "platform/posix/posix_internal.hpp"
#include "platform/utf8.hpp"

// Declared here because the platform headers do not declare it; raw_environment walks it while
// holding env_mutex.
extern char** environ;

namespace platform {

namespace {

// A function-local static, so the one mutex exists before any caller locks it, even during static
// initialisation.
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

// The value is copied while the lock is held, because a later setenv or unsetenv may overwrite the
// storage that getenv points into.
std::optional<std::string> raw_get(std::string_view name) {
    const std::string key(name);
    std::lock_guard<std::mutex> lock(env_mutex());
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    std::optional<std::string> value = raw_get(name);
    // A value that is not valid UTF-8 reads as unset here, yet env_is_set still reports it as set.
    if (value && !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

std::optional<std::filesystem::path> get_env_native(std::string_view name) {
    std::optional<std::string> value = raw_get(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

void set_env_native(std::string_view name, const std::filesystem::path& value) { set_env(name, value.native()); }

bool env_is_set(std::string_view name) { return raw_get(name).has_value(); }

std::vector<std::pair<std::string, std::string>> env_list() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& entry : detail::raw_environment()) {
        // Skip entries that are not valid text (they count as unset) and
        // malformed entries without a name.
        const std::size_t eq = entry.find('=', 1);
        // The search for '=' starts at index 1, so an entry such as "=x" with no name is skipped.
        // An entry such as "A=B=C" splits into the name "A" and the value "B=C".
        if (eq == std::string::npos || !utf8::is_valid(entry)) continue;
        out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

void set_env(std::string_view name, std::string_view value) {
    const std::string key(name);
    const std::string val(value);
    std::lock_guard<std::mutex> lock(env_mutex());
    ::setenv(key.c_str(), val.c_str(), 1);
}

void unset_env(std::string_view name) {
    const std::string key(name);
    std::lock_guard<std::mutex> lock(env_mutex());
    ::unsetenv(key.c_str());
}

std::optional<std::string> home_dir() {
    // An empty HOME counts as missing and falls through to the user database.
    if (std::optional<std::string> home = get_env("HOME"); home && !home->empty()) return home;
    // No HOME: ask the user database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, so the buffer falls back to 16384 bytes.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd pw {};
    struct passwd* result = nullptr;
    // getpwuid_r can return 0 with a null result when the user has no entry, so both are checked.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return std::string(result->pw_dir);
    }
    return std::nullopt;
}

namespace detail {

std::vector<std::string> raw_environment() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(env_mutex());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.push_back(std::string(*e));
    return out;
}

std::string os_temp_dir() {
    // An unset, empty or non-UTF-8 TMPDIR gives "/tmp".
    if (std::optional<std::string> dir = get_env("TMPDIR"); dir && !dir->empty()) return *dir;
    return "/tmp";
}

}  // namespace detail

}  // namespace platform
