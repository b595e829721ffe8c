// Helpers shared by the Windows implementation files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/internal.hpp"

namespace platform::detail {

// UTF-8 (our API) to UTF-16 (the wide Windows API); nullopt when the text
// is not valid UTF-8.
inline std::optional<std::wstring> widen(std::string_view utf8) {
    std::optional<std::u16string> w = utf8_to_utf16(utf8);
    if (!w) return std::nullopt;
    return std::wstring(w->begin(), w->end());
}

// UTF-16 to UTF-8; nullopt on an unpaired surrogate.
inline std::optional<std::string> narrow(std::wstring_view wide) {
    const std::u16string w(wide.begin(), wide.end());
    return utf16_to_utf8(w);
}

// UTF-16 to UTF-8 for text we only show (system messages, paths in
// reports): an unpaired surrogate becomes U+FFFD.
inline std::string narrow_lossy(std::wstring_view wide) { return from_fs_path(std::filesystem::path(std::wstring(wide))); }

// The raw environment block entries ("NAME=VALUE", hidden "=C:=C:\\..."
// entries included), in the order the system keeps them.
std::vector<std::wstring> raw_environment();

// Ends the children started with LaunchOptions::end_with_parent that are
// still running. The paths out of this process that it controls call it
// (exit_process, fail_fast_abort): the job's kill-on-close limit does the
// same when the process's handles are closed, but not every Windows
// environment honours it at process end.
void end_children_with_parent();

// Puts the C runtime's standard output and standard error into binary mode
// (reports and captured output are byte strings: "\n" must not become
// "\r\n"). Done once, by the first write or flush through this layer or
// the first diversion of standard output, so a program that links the
// platform but never uses it keeps the runtime's text mode.
void use_binary_stdio();

}  // namespace platform::detail
