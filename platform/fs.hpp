// Paths and the file system: files, directories, the log file, publishing a
// file under its final name, and temporary directories.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace platform {

// The platform path separator: '\\' on Windows, '/' on POSIX.
char path_separator();

// Joins two path pieces with the platform separator (no separator is doubled).
std::string join_path(std::string_view base, std::string_view leaf);

Status create_dir_all(std::string_view path);
// Creates or truncates the file and writes all bytes.
Status write_file(std::string_view path, std::string_view bytes);
Result<std::string> read_file(std::string_view path);
bool path_exists(std::string_view path);
bool is_regular_file(std::string_view path);
bool is_directory(std::string_view path);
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

// A uniquely named directory under `parent`: ".tmp" + 6 characters from
// [A-Za-z0-9], drawn by a fast generator; on an existing name (or an
// address-in-use report) a fresh name is tried, at most 65536 times, and the
// generator is reseeded from the OS random source before the fourth attempt.
// Exhaustion gives AlreadyExists "too many temporary files exist" carrying
// `parent`; other errors are returned at once carrying the attempted path.
Result<std::string> create_unique_dir(std::string_view parent);

// Owns a temporary directory and deletes it, with everything below it, when
// it goes out of scope (normally or while a failure unwinds). Deletion errors
// are ignored.
class TempDir {
public:
    // Creates the directory under the system temporary directory.
    static Result<TempDir> create();
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace platform
