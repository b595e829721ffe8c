// Publishing a file under its final name without replacing another (Windows).
#include <windows.h>

#include <string>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"

namespace platform {

namespace {

// UTF-8 to UTF-16 for the wide file API; nullopt when the text is not UTF-8.
std::optional<std::wstring> widen_for_rename(std::string_view text) {
    if (text.empty()) return std::wstring{};
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), size);
    return wide;
}

}  // namespace

Status rename_no_replace(std::string_view from, std::string_view to) {
    const std::optional<std::wstring> source = widen_for_rename(from);
    const std::optional<std::wstring> target = widen_for_rename(to);
    if (!source || !target) {
        return Error::custom(ErrorKind::InvalidInput, "path is not valid UTF-8",
                             std::string(source ? to : from));
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = ::GetLastError();
    Error error = Error::from_os(static_cast<std::int64_t>(code), to);
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) error.kind = ErrorKind::AlreadyExists;
    return error;
}

Status rename_replace(std::string_view from, std::string_view to) {
    const std::optional<std::wstring> source = widen_for_rename(from);
    const std::optional<std::wstring> target = widen_for_rename(to);
    if (!source || !target) {
        return Error::custom(ErrorKind::InvalidInput, "path is not valid UTF-8",
                             std::string(source ? to : from));
    }
    if (::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return Error::from_os(static_cast<std::int64_t>(::GetLastError()), to);
}

namespace detail {

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Another writer replacing the same target at this moment (or a reader
    // holding it without delete sharing) makes the move fail for a moment;
    // a few short retries get past that.
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        code = ::GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        ::Sleep(2);
    }
    return Error::from_os(static_cast<std::int64_t>(code), native_path_text(to));
}

}  // namespace detail

}  // namespace platform
