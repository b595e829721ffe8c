// File-system operations that the standard library makes portable.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace detail {

// On a platform whose native path characters are wchar_t, the UTF-8 text is converted to UTF-16
// and each unit is copied into the wide string. Elsewhere the bytes pass through unchanged, with
// no validation.
fs::path to_fs_path(std::string_view utf8) {
    if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
        std::optional<std::u16string> wide = utf8_to_utf16(utf8);
        // A path that is not UTF-8 cannot exist on a UTF-16 file system; the
        // replaced form simply matches nothing.
        const std::u16string w = wide ? std::move(*wide) : utf8_to_utf16_lossy(utf8);
        // Each char16_t unit becomes one wchar_t, so this branch yields the native UTF-16 form
        // only where wchar_t holds UTF-16 units.
        return fs::path(std::wstring(w.begin(), w.end()));
    } else {
        return fs::path(std::string(utf8));
    }
}

namespace {

// Written as a template so that only the branch for this platform's
// character type is compiled.
template <typename Char>
std::string native_to_utf8(const std::basic_string<Char>& native) {
    if constexpr (sizeof(Char) == 1) {
        return native;
    } else {
        // The strict conversion is tried on the whole string first. Only when it fails are the
        // units converted one by one, and each unit that fails on its own is replaced.
        const std::u16string w(native.begin(), native.end());
        std::optional<std::string> narrow = utf16_to_utf8(w);
        if (narrow) return *narrow;
        // Unpaired surrogates: keep the rest readable.
        std::string out;
        for (char16_t c : w) {
            std::optional<std::string> one = utf16_to_utf8(std::u16string_view(&c, 1));
            out += one ? *one : "\xEF\xBF\xBD";
        }
        return out;
    }
}

}  // namespace

std::string from_fs_path(const fs::path& path) { return native_to_utf8(path.native()); }

// System-category codes keep their OS number through Error::from_os. Generic codes are errno
// values mapped portably. Any other category becomes ErrorKind::Other, carrying the code's message
// text.
Error error_from_code(std::error_code code, std::string_view path) {
    if (code.category() == std::system_category()) {
        return Error::from_os(code.value(), path);
    }
    if (code.category() == std::generic_category()) {
        return error_from_errno(code.value(), path);
    }
    return Error::custom(ErrorKind::Other, code.message(), path);
}

// The switch handles the distinct errc values. Aliases are tested after it because two case labels
// with the same value would not compile on systems where, for example, operation_would_block
// equals resource_unavailable_try_again.
ErrorKind kind_from_errno(int err) {
    switch (static_cast<std::errc>(err)) {
        case std::errc::no_such_file_or_directory: return ErrorKind::NotFound;
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted: return ErrorKind::PermissionDenied;
        case std::errc::file_exists: return ErrorKind::AlreadyExists;
        case std::errc::resource_unavailable_try_again: return ErrorKind::WouldBlock;
        case std::errc::address_in_use: return ErrorKind::AddrInUse;
        case std::errc::broken_pipe: return ErrorKind::BrokenPipe;
        case std::errc::invalid_argument: return ErrorKind::InvalidInput;
        case std::errc::no_space_on_device: return ErrorKind::StorageFull;
        case std::errc::interrupted: return ErrorKind::Interrupted;
        case std::errc::function_not_supported:
        case std::errc::not_supported: return ErrorKind::Unsupported;
        default: break;
    }
    // Aliases that some systems give the same value as a case above.
    if (err == static_cast<int>(std::errc::operation_would_block)) return ErrorKind::WouldBlock;
    if (err == static_cast<int>(std::errc::operation_not_supported)) return ErrorKind::Unsupported;
    return ErrorKind::Other;
}

// Trailing separators are popped while more than one character is left. "/tmp//" gives "/tmp", and
// "/" stays. On Windows, "C:\\\\" (four characters) loses one and stops at the three-character
// drive root.
std::string without_trailing_separators(std::string dir) {
    // Only this platform's separators: on POSIX a backslash is an ordinary
    // character of a name.
    const auto is_separator = [](char c) { return c == '/' || c == path_separator(); };
    const bool drive_roots = path_separator() == '\\';
    while (dir.size() > 1 && is_separator(dir.back())) {
        if (drive_roots && dir.size() == 3 && dir[1] == ':') break;  // "C:\\" is a root
        dir.pop_back();
    }
    return dir;
}

}  // namespace detail

std::filesystem::path to_native_path(std::string_view utf8) { return detail::to_fs_path(utf8); }

std::string native_path_text(const std::filesystem::path& path) { return detail::from_fs_path(path); }

// Any error from create_directories is returned first, mapped through error_from_code. The extra
// directory check then turns a file or other object at the final component into AlreadyExists.
Status create_dir_all(std::string_view path) {
    std::error_code ec;
    fs::create_directories(detail::to_fs_path(path), ec);
    if (ec) return detail::error_from_code(ec, path);
    // create_directories is quiet when the final component exists as
    // something other than a directory on some implementations.
    if (!is_directory(path)) {
        return Error::custom(ErrorKind::AlreadyExists, "path exists and is not a directory", path);
    }
    return Status::ok();
}

// The symlink_status test makes a dangling symbolic link count as existing. The second test uses
// the followed status.
bool path_exists(std::string_view path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(detail::to_fs_path(path), ec)) ||
           fs::exists(detail::to_fs_path(path), ec);
}

bool is_regular_file(std::string_view path) {
    std::error_code ec;
    return fs::is_regular_file(detail::to_fs_path(path), ec);
}

bool is_directory(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(detail::to_fs_path(path), ec);
}

// symlink_status means a link is removed itself, not its target. A missing path is reported as a
// NotFound error instead of the silent success remove_all would give.
Status remove_tree(std::string_view path) {
    const fs::path p = detail::to_fs_path(path);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return detail::error_from_code(ec, path);
        return detail::error_from_errno(static_cast<int>(std::errc::no_such_file_or_directory), path);
    }
    // The code is cleared so that remove_all's result is judged on its own.
    ec.clear();
    fs::remove_all(p, ec);
    if (ec) return detail::error_from_code(ec, path);
    return Status::ok();
}

Status remove_file(std::string_view path) {
    const fs::path p = detail::to_fs_path(path);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return detail::error_from_code(ec, path);
        return detail::error_from_errno(static_cast<int>(std::errc::no_such_file_or_directory), path);
    }
    // A directory is refused even when empty, although fs::remove would delete an empty one.
    if (fs::is_directory(st)) {
        return Error::custom(ErrorKind::InvalidInput, "is a directory, not a file", path);
    }
    ec.clear();
    fs::remove(p, ec);
    if (ec) return detail::error_from_code(ec, path);
    return Status::ok();
}

// Per-entry failures never fail the listing. If the status cannot be read, is_regular_file is
// false, and a symbolic link is never a regular file here. If the time cannot be read,
// modified_unix_seconds keeps its default. An error while advancing discards the entries gathered
// so far.
Result<std::vector<DirEntry>> list_directory(std::string_view path) {
    std::error_code ec;
    fs::directory_iterator it(detail::to_fs_path(path), ec);
    if (ec) return detail::error_from_code(ec, path);
    std::vector<DirEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        DirEntry out;
        out.name = detail::from_fs_path(entry.path().filename());
        std::error_code status_ec;
        out.is_regular_file = fs::is_regular_file(entry.symlink_status(status_ec));
        std::error_code time_ec;
        const fs::file_time_type modified = entry.last_write_time(time_ec);
        if (!time_ec) {
            // The file clock is converted to the system clock, whose epoch is Unix time.
            // duration_cast then truncates to whole seconds.
            const auto system_time = std::chrono::file_clock::to_sys(modified);
            out.modified_unix_seconds =
                std::chrono::duration_cast<std::chrono::seconds>(system_time.time_since_epoch()).count();
        }
        entries.push_back(std::move(out));
    }
    if (ec) return detail::error_from_code(ec, path);
    return entries;
}

// Empty input is returned as it is. If fs::absolute fails, the input is also returned unchanged.
std::string absolute_path(std::string_view path) {
    if (path.empty()) return std::string(path);
    std::error_code ec;
    fs::path abs = fs::absolute(detail::to_fs_path(path), ec);
    if (ec) return std::string(path);
    return detail::from_fs_path(abs);
}

// The OS value is made absolute first, then trimmed, so "/tmp/" yields "/tmp" and a relative
// answer gains the current directory.
std::string temp_dir() { return detail::without_trailing_separators(absolute_path(detail::os_temp_dir())); }

}  // namespace platform
