// Environment variables through the wide API (the process environment is
// UTF-16; the C runtime's narrow copy is not used).
#include <windows.h>

#include "platform/env.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// The raw value, or nullopt when unset.
std::optional<std::wstring> raw_get(std::string_view name) {
    // An empty name, one containing '=', or one that does not convert counts as unset without
    // asking the system.
    std::optional<std::wstring> wide_name = detail::widen(name);
    if (!wide_name || wide_name->empty() || wide_name->find(L'=') != std::wstring::npos) return std::nullopt;
    // Starts at 256 wide characters and grows. For a 300-character value, the first call returns
    // 301, the size needed with the terminator, and the buffer grows to 301. The second call
    // returns 300, which is less than 301, so the buffer is trimmed to 300.
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();  // set, but empty
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n is the size needed, terminator included
    }
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    std::optional<std::wstring> value = raw_get(name);
    if (!value) return std::nullopt;
    // Only this narrow form drops such values; get_env_native returns the same value unchanged.
    return detail::narrow(*value);  // invalid UTF-16 counts as unset
}

std::optional<std::filesystem::path> get_env_native(std::string_view name) {
    std::optional<std::wstring> value = raw_get(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

void set_env_native(std::string_view name, const std::filesystem::path& value) {
    std::optional<std::wstring> n = detail::widen(name);
    // Failure is ignored, and a name that cannot be widened does nothing.
    if (n) (void)::SetEnvironmentVariableW(n->c_str(), value.native().c_str());
}

bool env_is_set(std::string_view name) { return raw_get(name).has_value(); }

std::vector<std::pair<std::string, std::string>> env_list() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::wstring& entry : detail::raw_environment()) {
        // "=C:=C:\dir" entries are the per-drive current directories, not
        // variables.
        if (entry.empty() || entry[0] == L'=') continue;
        // Splits at the first '=', so a value may itself contain '='. An entry whose name or value
        // fails to narrow is dropped from the list.
        const std::size_t eq = entry.find(L'=');
        if (eq == std::wstring::npos) continue;
        std::optional<std::string> name = detail::narrow(std::wstring_view(entry).substr(0, eq));
        std::optional<std::string> value = detail::narrow(std::wstring_view(entry).substr(eq + 1));
        if (name && value) out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

void set_env(std::string_view name, std::string_view value) {
    std::optional<std::wstring> n = detail::widen(name);
    std::optional<std::wstring> v = detail::widen(value);
    if (n && v) (void)::SetEnvironmentVariableW(n->c_str(), v->c_str());
}

void unset_env(std::string_view name) {
    std::optional<std::wstring> n = detail::widen(name);
    if (n) (void)::SetEnvironmentVariableW(n->c_str(), nullptr);
}

std::optional<std::string> home_dir() {
    // An empty USERPROFILE counts as no home directory.
    std::optional<std::string> profile = get_env("USERPROFILE");
    if (profile && !profile->empty()) return profile;
    return std::nullopt;
}

namespace detail {

std::vector<std::wstring> raw_environment() {
    std::vector<std::wstring> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    // The block is a run of NUL-terminated entries ended by an empty one. Each step skips one
    // entry and its terminator, and the block is freed only after every entry is copied.
    for (const wchar_t* p = block; *p != L'\0';) {
        std::wstring entry(p);
        p += entry.size() + 1;
        out.push_back(std::move(entry));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

std::string os_temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    // On success n excludes the terminator. A value of n at least the buffer size is the size
    // needed instead, and then, as on failure, "." is returned.
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
    if (n == 0 || n >= std::size(buffer)) return ".";
    return narrow_lossy(std::wstring_view(buffer, n));
}

}  // namespace detail

}  // namespace platform
