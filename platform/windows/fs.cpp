// Files through the wide Windows API, so paths are Unicode and every failure
// keeps its Windows error code.
#include <windows.h>

#include "platform/fs.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

Error bad_path(std::string_view path) {
    return Error::custom(ErrorKind::InvalidInput, "path is not valid UTF-8", std::string(path));
}

Status write_all_handle(HANDLE h, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return Error::from_os(::GetLastError(), path);
        if (written == 0) return Error::custom(ErrorKind::Other, "failed to write whole buffer", path);
        bytes.remove_prefix(written);
    }
    return Status::ok();
}

Result<HANDLE> open_for_writing(std::string_view path) {
    std::optional<std::wstring> wide = detail::widen(path);
    if (!wide) return bad_path(path);
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), std::string(path));
    return h;
}

class HandleOutputFile final : public OutputFile {
public:
    HandleOutputFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~HandleOutputFile() override { ::CloseHandle(h_); }
    HandleOutputFile(const HandleOutputFile&) = delete;
    HandleOutputFile& operator=(const HandleOutputFile&) = delete;

    Status write_all(std::string_view bytes) override { return write_all_handle(h_, bytes, path_); }
    // Writes go straight to the handle; nothing is buffered here.
    Status flush() override { return Status::ok(); }

private:
    HANDLE h_;
    std::string path_;
};

}  // namespace

Status write_file(std::string_view path, std::string_view bytes) {
    Result<HANDLE> h = open_for_writing(path);
    if (!h) return h.error();
    Status written = write_all_handle(h.value(), bytes, std::string(path));
    ::CloseHandle(h.value());
    return written;
}

Result<std::string> read_file(std::string_view path) {
    std::optional<std::wstring> wide = detail::widen(path);
    if (!wide) return bad_path(path);
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), std::string(path));
    std::string data;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(h);
            return Error::from_os(code, std::string(path));
        }
        if (got == 0) break;
        data.append(buffer, got);
    }
    ::CloseHandle(h);
    return data;
}

Result<std::unique_ptr<OutputFile>> create_output_file(std::string_view path) {
    Result<HANDLE> h = open_for_writing(path);
    if (!h) return h.error();
    return std::unique_ptr<OutputFile>(std::make_unique<HandleOutputFile>(h.value(), std::string(path)));
}

namespace detail {

Status create_dir_once(const std::string& path) {
    std::optional<std::wstring> wide = widen(path);
    if (!wide) return bad_path(path);
    if (::CreateDirectoryW(wide->c_str(), nullptr)) return Status::ok();
    return Error::from_os(::GetLastError(), path);
}

}  // namespace detail

}  // namespace platform
