// Files through the wide Windows API, so paths are Unicode and every failure
// keeps its Windows error code.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/fs.hpp"
#include "platform/windows/windows_internal.hpp"

namespace platform {

namespace {

// Failures of widen get InvalidInput, apart from the OS-coded errors of failed calls.
Error bad_path(std::string_view path) {
    return Error::custom(ErrorKind::InvalidInput, "path is not valid UTF-8", path);
}

// WriteFile takes a DWORD count, so writes go in chunks of at most 1 GiB (1u << 30), and partial
// writes loop. A 3 GiB buffer takes at least three calls. A zero-byte write is an error, so the
// loop cannot spin.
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
    // CREATE_ALWAYS creates the file or truncates an existing one. The sharing flags let others
    // read, write, rename or delete it while it is open.
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), path);
    return h;
}

// Owns its handle and closes it on destruction. Copying is deleted so two objects never close the
// same handle.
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
    // The handle is closed whether or not the write succeeded, and the write's status is returned.
    Status written = write_all_handle(h.value(), bytes, std::string(path));
    ::CloseHandle(h.value());
    return written;
}

Status write_new_file_synced(std::string_view path, std::string_view bytes) {
    std::optional<std::wstring> wide = detail::widen(path);
    if (!wide) return bad_path(path);
    // CREATE_NEW fails on anything already there, a symbolic link included;
    // FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), path);
    Status done = write_all_handle(h, bytes, std::string(path));
    // The flush is attempted only after a full write. After any failure past creation, the new
    // file is deleted so no partial file stays under the name.
    if (done.is_ok() && !::FlushFileBuffers(h)) done = Error::from_os(::GetLastError(), path);
    ::CloseHandle(h);
    if (!done.is_ok()) (void)::DeleteFileW(wide->c_str());
    return done;
}

namespace {

Result<HANDLE> open_for_reading(std::string_view path) {
    std::optional<std::wstring> wide = detail::widen(path);
    if (!wide) return bad_path(path);
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_EXISTING: a missing file fails, and from_os maps the code to NotFound.
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), path);
    return h;
}

// Asks for at most 1 GiB per call and returns 0 at end of input. A broken pipe or ERROR_HANDLE_EOF
// also counts as end of input rather than an error.
Result<std::size_t> read_some(HANDLE h, char* buffer, std::size_t size, const std::string& path) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(h, buffer, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // The writer of a pipe closed its end: end of file.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
        return Error::from_os(code, path);
    }
    return static_cast<std::size_t>(got);
}

class HandleInputFile final : public InputFile {
public:
    HandleInputFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~HandleInputFile() override { ::CloseHandle(h_); }
    HandleInputFile(const HandleInputFile&) = delete;
    HandleInputFile& operator=(const HandleInputFile&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t size) override { return read_some(h_, buffer, size, path_); }

private:
    HANDLE h_;
    std::string path_;
};

}  // namespace

Result<std::string> read_file(std::string_view path) {
    return read_file_up_to(path, std::numeric_limits<std::size_t>::max());
}

// Reads until end of file or max_bytes, never past it. Each call asks for the smaller of 64 KiB
// and what is left: max_bytes 100000 asks 65536, then 34464. The handle is closed on both the
// error and success paths.
Result<std::string> read_file_up_to(std::string_view path, std::size_t max_bytes) {
    Result<HANDLE> h = open_for_reading(path);
    if (!h) return h.error();
    const std::string p(path);
    std::string data;
    char buffer[65536];
    while (data.size() < max_bytes) {
        Result<std::size_t> got = read_some(h.value(), buffer, std::min(sizeof buffer, max_bytes - data.size()), p);
        if (!got) {
            ::CloseHandle(h.value());
            return got.error();
        }
        if (got.value() == 0) break;
        data.append(buffer, got.value());
    }
    ::CloseHandle(h.value());
    return data;
}

Result<std::unique_ptr<InputFile>> open_regular_file(std::string_view path) {
    std::optional<std::wstring> wide = detail::widen(path);
    if (!wide) return bad_path(path);
    // Directories and devices are refused before anything is opened; the
    // type of the open handle is checked again, since the name may have
    // changed in between.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    // Attributes are read by name first, and a missing path fails here with its OS code.
    if (attributes == INVALID_FILE_ATTRIBUTES) return Error::from_os(::GetLastError(), path);
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return Error::custom(ErrorKind::InvalidInput, "not a regular file", path);
    }
    Result<HANDLE> h = open_for_reading(path);
    if (!h) return h.error();
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK rejects pipes and consoles. The directory bit is checked again on the open
    // handle, because the name may now refer to something else.
    if (::GetFileType(h.value()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.value(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h.value());
        return Error::custom(ErrorKind::InvalidInput, "not a regular file", path);
    }
    // The handle is handed to HandleInputFile, which closes it.
    return std::unique_ptr<InputFile>(std::make_unique<HandleInputFile>(h.value(), std::string(path)));
}

Status create_fifo(std::string_view path) {
    // Always fails with Unsupported.
    return Error::custom(ErrorKind::Unsupported, "named pipes are not files on Windows", path);
}

// Any reparse point counts, junctions included, not only symbolic links. A path that is not UTF-8
// or cannot be read counts as not a link.
bool is_symlink(std::string_view path) {
    std::optional<std::wstring> wide = detail::widen(path);
    if (!wide) return false;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<std::unique_ptr<OutputFile>> create_output_file(std::string_view path) {
    Result<HANDLE> h = open_for_writing(path);
    if (!h) return h.error();
    return std::unique_ptr<OutputFile>(std::make_unique<HandleOutputFile>(h.value(), std::string(path)));
}

namespace detail {

// Like write_new_file_synced but without the flush, and for a native path. A failed write deletes
// the new file.
Status create_new_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string shown = native_path_text(path);
    // CREATE_NEW fails on anything already there, a symbolic link included;
    // FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), shown);
    Status done = write_all_handle(h, bytes, shown);
    ::CloseHandle(h);
    if (!done.is_ok()) (void)::DeleteFileW(path.c_str());
    return done;
}

// Creates only the last component, so the parent must exist. An existing directory is an error
// whose kind comes from kind_of.
Status create_dir_once(const std::string& path) {
    std::optional<std::wstring> wide = widen(path);
    if (!wide) return bad_path(path);
    if (::CreateDirectoryW(wide->c_str(), nullptr)) return Status::ok();
    return Error::from_os(::GetLastError(), path);
}

}  // namespace detail

// OPEN_ALWAYS creates the file when it is missing.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string shown = native_path_text(path);
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error::from_os(::GetLastError(), shown);
    Status done = write_all_handle(h, bytes, shown);
    ::CloseHandle(h);
    return done;
}

}  // namespace platform
