// Files named by operating-system paths: publishing a complete file under
// its final name, and the marker files a test driver watches.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/common/internal.hpp"
#include "platform/fs.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTagAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTagChars = 6;
// Names are drawn from 62^6 per process id; a few collisions in a row mean
// something else is wrong.
constexpr int kTemporaryAttempts = 64;

std::string shown(const fs::path& path) { return native_path_text(path); }

// "<target>.<pid>.<tag>.partial": beside the target, so that the rename stays
// on one volume, and of this writer alone.
fs::path temporary_beside(const fs::path& target) {
    std::string suffix = "." + std::to_string(detail::current_process_id()) + ".";
    detail::FastRng& rng = detail::thread_rng();
    for (std::size_t i = 0; i < kTagChars; ++i) {
        suffix += kTagAlphabet[rng.below(static_cast<std::uint32_t>(kTagAlphabet.size()))];
    }
    suffix += ".partial";
    fs::path temporary = target;
    temporary += detail::to_fs_path(suffix);
    return temporary;
}

// A new temporary file beside `target` holding `bytes`.
Result<fs::path> create_temporary_beside(const fs::path& target, std::string_view bytes) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        fs::path temporary = temporary_beside(target);
        Status created = detail::create_new_file(temporary, bytes);
        if (created.is_ok()) return temporary;
        if (created.error().kind != ErrorKind::AlreadyExists) return created.error();
    }
    return Error::custom(ErrorKind::AlreadyExists, "too many temporary files exist", shown(target));
}

}  // namespace

fs::path absolute_native_path(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

Status prepare_publish(const fs::path& target) {
    std::error_code ec;
    const fs::path parent = target.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        ec.clear();
        fs::create_directories(parent, ec);
        if (ec) return detail::error_from_code(ec, shown(parent));
    }
    ec.clear();
    if (fs::is_directory(target, ec)) {
        return Error::custom(ErrorKind::InvalidInput, "is a directory, not a file", shown(target));
    }
    Result<fs::path> probe = create_temporary_beside(target, "");
    if (!probe) return probe.error();
    ec.clear();
    fs::remove(probe.value(), ec);
    return Status::ok();
}

Status publish_file(const fs::path& target, std::string_view bytes) {
    Result<fs::path> temporary = create_temporary_beside(target, bytes);
    if (!temporary) return temporary.error();
    Status moved = detail::replace_file(temporary.value(), target);
    if (!moved.is_ok()) {
        std::error_code ec;
        fs::remove(temporary.value(), ec);
    }
    return moved;
}

Result<bool> touch_regular_file(const fs::path& path) {
    // Looked at before anything is opened: opening a FIFO or a device for
    // writing may block or have effects of its own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (fs::exists(status)) return fs::is_regular_file(status);
        if (ec && ec != std::errc::no_such_file_or_directory) return detail::error_from_code(ec, shown(path));
        Status created = detail::create_new_file(path, "");
        if (created.is_ok()) return true;
        // Something appeared meanwhile, or a dangling link is there: look
        // again, once.
        if (created.error().kind != ErrorKind::AlreadyExists) return created.error();
    }
    return false;
}

Status remove_regular_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::is_regular_file(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return detail::error_from_code(ec, shown(path));
        return Status::ok();
    }
    ec.clear();
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return detail::error_from_code(ec, shown(path));
    return Status::ok();
}

}  // namespace platform
