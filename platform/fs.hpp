// Paths and the file system: files, directories, the log file, publishing a
// file under its final name, and temporary directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// The platform path separator: '\\' on Windows, '/' on POSIX.
char path_separator();

// Joins two path pieces with the platform separator (no separator is doubled).
std::string join_path(std::string_view base, std::string_view leaf);

// Our paths are UTF-8 text; std::filesystem and the OS want their native
// form. `to_native_path` turns text into that form (on Windows text that is
// not UTF-8 gets U+FFFD and so names nothing that exists);
// `native_path_text` is the way back: the bytes unchanged on POSIX, UTF-8
// on Windows with U+FFFD for an unpaired surrogate.
std::filesystem::path to_native_path(std::string_view utf8);
std::string native_path_text(const std::filesystem::path& path);

Status create_dir_all(std::string_view path);
// Creates or truncates the file and writes all bytes.
Status write_file(std::string_view path, std::string_view bytes);
// Creates a new file (AlreadyExists when anything, a symbolic link included,
// is at `path` already; a link is never followed), writes all bytes and has
// the operating system put them on the disk (fsync / FlushFileBuffers)
// before it returns, so that the file can be published by a rename without
// a power cut ever leaving it empty under its final name. On a failure after
// creation the file is removed again.
Status write_new_file_synced(std::string_view path, std::string_view bytes);
Result<std::string> read_file(std::string_view path);
// Reads at most `max_bytes` bytes from the start of the file: safe on files
// that never end (/dev/zero) or grow while being read.
Result<std::string> read_file_up_to(std::string_view path, std::size_t max_bytes);
bool path_exists(std::string_view path);
bool is_regular_file(std::string_view path);
bool is_directory(std::string_view path);
// Whether `path` itself is a symbolic link (not followed): POSIX lstat; on
// Windows any reparse point, so junctions and mount points count too.
bool is_symlink(std::string_view path);
// Removes one file, or a symbolic link itself; a directory is left alone
// (an InvalidInput error). A path that does not exist gives NotFound.
Status remove_file(std::string_view path);

// Creates a named pipe (FIFO) at `path`, for tests of code that must not
// block on one. POSIX mkfifo; Unsupported on Windows, whose named pipes live
// outside the file system.
Status create_fifo(std::string_view path);

// One entry of a directory listing.
struct DirEntry {
    std::string name;  // the last path component
    // A plain file, judged without following a symbolic link.
    bool is_regular_file = false;
    // Last modification, in seconds since 1970-01-01T00:00:00Z; std::nullopt
    // when it cannot be read.
    std::optional<std::int64_t> modified_unix_seconds;
};
// The entries of a directory ("." and ".." left out), in no particular
// order.
Result<std::vector<DirEntry>> list_directory(std::string_view path);

// A file open for reading.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Reads up to `size` bytes; 0 means end of file.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};
// Opens `path` for reading only when it is a regular file: a directory, a
// FIFO, a socket or a device gives an InvalidInput error "not a regular
// file", and opening never blocks (POSIX: O_NONBLOCK, then fstat; Windows:
// the file type of the open handle is checked).
Result<std::unique_ptr<InputFile>> open_regular_file(std::string_view path);
// Deletes a file or a whole directory tree (symbolic links are removed, not
// followed). A path that does not exist gives a NotFound error.
Status remove_tree(std::string_view path);
// Makes a path absolute against the current directory.
std::string absolute_path(std::string_view path);
// The system temporary directory, absolute.
std::string temp_dir();

// An open file for writing (the log file). Closed on destruction.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual Status write_all(std::string_view bytes) = 0;
    virtual Status flush() = 0;
};
// Creates or truncates `path` for writing.
Result<std::unique_ptr<OutputFile>> create_output_file(std::string_view path);

// Moves the file `from` to `to` in one step, never replacing an existing
// `to` (AlreadyExists then). Both must be on the same volume; used to publish
// a completely written file under its final name.
Status rename_no_replace(std::string_view from, std::string_view to);
// Moves the file `from` to `to` in one step, replacing an existing `to`.
Status rename_replace(std::string_view from, std::string_view to);

// ---------------------------------------------------------------------------
// Files named by operating-system paths: values that must be used exactly as
// the OS holds them (a path from the environment, valid Unicode or not).
// Error paths show them as native_path_text does.
// ---------------------------------------------------------------------------

// `path` made absolute against the current directory (unchanged when that
// cannot be done), so that a later change of directory does not move it.
std::filesystem::path absolute_native_path(const std::filesystem::path& path);

// Makes sure that a file can be published at `target` later: creates the
// missing folders above it, refuses a directory at `target`, and creates
// and removes a temporary file of its own beside it (so a folder that cannot
// be written is found now).
Status prepare_publish(const std::filesystem::path& target);

// Publishes `bytes` as the file `target`, replacing what is there: they are
// written to a new temporary file beside it, "<target>.<process id>.<six
// letters or digits>.partial", created exclusively (never through a link,
// never over anything that exists), which is then renamed over `target`.
// Writers in other threads or processes each use a name of their own, so
// each publishes a whole file and the last rename wins. Only the temporary
// file this call created is ever removed (on a failure).
Status publish_file(const std::filesystem::path& target, std::string_view bytes);

// Creates `path` as an empty regular file when nothing is there; whatever is
// there already (a regular file, a FIFO, a device, a directory) is left
// alone and never opened, so nothing blocks. True when a regular file is at
// `path` afterwards (a symbolic link is followed for that).
Result<bool> touch_regular_file(const std::filesystem::path& path);
// Removes `path` when it is a regular file (or a symbolic link to one: the
// link goes); anything else is left alone, and a missing file is no error.
Status remove_regular_file(const std::filesystem::path& path);

// Appends `bytes` to the file `path` in one write, creating it when it does
// not exist (the step summary a CI service collects from several steps).
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// A uniquely named directory under `parent`: ".tmp" + 6 characters from
// [A-Za-z0-9], drawn by a fast generator; on an existing name (or an
// address-in-use report) a fresh name is tried, at most 65536 times, and the
// generator is reseeded from the OS random source before the fourth attempt.
// Exhaustion gives AlreadyExists "too many temporary files exist" carrying
// `parent`; other errors are returned at once carrying the attempted path.
Result<std::string> create_unique_dir(std::string_view parent);

// Owns a temporary directory and deletes it, with everything below it, when
// it goes out of scope (normally or while a failure unwinds). Deletion errors
// are ignored. While it is owned, the directory is also in the process-wide
// registry of live temporary directories that every other path out of the
// process removes (platform/process_end.hpp): exit_process, the fail-fast
// abort, a normal exit, and on POSIX SIGINT, SIGTERM and SIGHUP (Windows:
// console control events). On POSIX it is created with mode 0700.
class TempDir {
public:
    // Creates the directory under the system temporary directory.
    static Result<TempDir> create();
    explicit TempDir(std::string path);
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    void release();
    std::string path_;
};

}  // namespace platform
