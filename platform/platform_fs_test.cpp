// File-system operations: exact bytes, errors that name the path, trees,
// non-ASCII names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace {

using platform::ErrorKind;

// Each test gets a fresh temporary directory from TempDir::create; at() joins a leaf name onto it,
// and the TempDir is held by pointer because it is moved out of the Result only after the check.
class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = platform::TempDir::create();
        // A failed assertion in SetUp makes gtest skip the test body, so no test reaches at() with
        // a null dir_.
        ASSERT_TRUE(dir) << dir.error().diagnostic();
        dir_ = std::make_unique<platform::TempDir>(std::move(dir).value());
    }
    std::string at(std::string_view leaf) const { return platform::join_path(dir_->path(), leaf); }

    std::unique_ptr<platform::TempDir> dir_;
};

TEST_F(FsTest, WriteAndReadKeepEveryByte) {
    // The length is passed explicitly because the literal holds a NUL byte that the pointer-only
    // constructor would stop at; CR LF, 0x1A and 0xFF are bytes a text-mode stream could rewrite
    // or cut at.
    const std::string bytes("line\r\nnext\n\0\x1a\xff end", 19);
    ASSERT_TRUE(platform::write_file(at("f.bin"), bytes));
    auto read = platform::read_file(at("f.bin"));
    ASSERT_TRUE(read) << read.error().diagnostic();
    EXPECT_EQ(read.value(), bytes);
    // Writing again replaces the whole content.
    ASSERT_TRUE(platform::write_file(at("f.bin"), "x"));
    EXPECT_EQ(platform::read_file(at("f.bin")).value(), "x");
}

// A failed read must report its kind, the exact path it was given and the OS error code it came
// from.
TEST_F(FsTest, ErrorsCarryKindAndPath) {
    auto missing = platform::read_file(at("missing.txt"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().path, at("missing.txt"));
    EXPECT_TRUE(missing.error().os_code);

    // Writing into a directory that does not exist is NotFound too, and the path named is the
    // file's full path, not the missing directory.
    platform::Status in_missing_dir = platform::write_file(at("no/such/dir.txt"), "x");
    ASSERT_FALSE(in_missing_dir);
    EXPECT_EQ(in_missing_dir.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(in_missing_dir.error().path, at("no/such/dir.txt"));

    // remove_tree on a missing path is an error, not a silent success.
    platform::Status gone = platform::remove_tree(at("missing"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(gone.error().path, at("missing"));
}

TEST_F(FsTest, DirectoriesAndTreeRemoval) {
    ASSERT_TRUE(platform::create_dir_all(at("a/b/c")));
    ASSERT_TRUE(platform::create_dir_all(at("a/b/c")));  // already there: fine
    ASSERT_TRUE(platform::write_file(at("a/b/c/f"), "1"));
    ASSERT_TRUE(platform::write_file(at("a/g"), "2"));
    EXPECT_TRUE(platform::is_directory(at("a/b")));
    EXPECT_FALSE(platform::is_regular_file(at("a/b")));
    EXPECT_TRUE(platform::is_regular_file(at("a/g")));
    EXPECT_FALSE(platform::is_directory(at("a/g")));
    EXPECT_TRUE(platform::path_exists(at("a/g")));

    // A regular file in the way makes create_dir_all fail, unlike the existing directory above.
    platform::Status over_file = platform::create_dir_all(at("a/g"));
    EXPECT_FALSE(over_file);

    // remove_tree takes a non-empty tree of directories and files in one call.
    ASSERT_TRUE(platform::remove_tree(at("a")));
    EXPECT_FALSE(platform::path_exists(at("a")));
    // A single file goes too.
    ASSERT_TRUE(platform::write_file(at("single"), "s"));
    ASSERT_TRUE(platform::remove_tree(at("single")));
    EXPECT_FALSE(platform::path_exists(at("single")));
}

TEST_F(FsTest, NonAsciiNamesWork) {
    // Multi-byte UTF-8 sequences and a space in the directory name, and a four-byte sequence in
    // the file name, show that names reach the OS and come back intact.
    const std::string dir = at("d\xC3\xBC" "r \xE2\x82\xAC");
    ASSERT_TRUE(platform::create_dir_all(dir));
    const std::string file = platform::join_path(dir, "\xF0\x9F\x98\x80.txt");
    ASSERT_TRUE(platform::write_file(file, "ok"));
    EXPECT_TRUE(platform::is_regular_file(file));
    EXPECT_EQ(platform::read_file(file).value(), "ok");
    // create_unique_dir makes a new directory under the given parent, here one with a non-ASCII
    // name.
    auto unique = platform::create_unique_dir(dir);
    ASSERT_TRUE(unique) << unique.error().diagnostic();
    EXPECT_TRUE(platform::is_directory(unique.value()));
}

TEST_F(FsTest, OutputFileTruncatesAndAppendsInOrder) {
    // The old content is longer than what follows, so any leftover byte would show the output file
    // was not truncated.
    ASSERT_TRUE(platform::write_file(at("log"), "old content that must go"));
    {
        auto file = platform::create_output_file(at("log"));
        ASSERT_TRUE(file) << file.error().diagnostic();
        ASSERT_TRUE(file.value()->write_all("one\n"));
        ASSERT_TRUE(file.value()->write_all("two\n"));
        ASSERT_TRUE(file.value()->flush());
    }
    EXPECT_EQ(platform::read_file(at("log")).value(), "one\ntwo\n");

    // An output file in a missing directory fails at creation, naming the path.
    auto bad = platform::create_output_file(at("no/dir/log"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(bad.error().path, at("no/dir/log"));
}

TEST_F(FsTest, RenameNoReplace) {
    ASSERT_TRUE(platform::write_file(at("src"), "new"));
    ASSERT_TRUE(platform::write_file(at("taken"), "old"));
    // The taken target is refused with AlreadyExists and keeps its content; only the rename to a
    // free name moves the file and removes the source.
    platform::Status refused = platform::rename_no_replace(at("src"), at("taken"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(platform::read_file(at("taken")).value(), "old");
    ASSERT_TRUE(platform::rename_no_replace(at("src"), at("free")));
    EXPECT_EQ(platform::read_file(at("free")).value(), "new");
    EXPECT_FALSE(platform::path_exists(at("src")));
}

TEST_F(FsTest, ReadFileUpToStopsAtTheLimit) {
    ASSERT_TRUE(platform::write_file(at("ten"), "0123456789"));
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, ""}, {4, "0123"}, {10, "0123456789"}, {11, "0123456789"}, {1u << 20, "0123456789"}};
    for (const auto& [limit, expected] : cases) {
        auto read = platform::read_file_up_to(at("ten"), limit);
        ASSERT_TRUE(read) << read.error().diagnostic();
        EXPECT_EQ(read.value(), expected) << limit;
    }
    auto missing = platform::read_file_up_to(at("missing"), 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().path, at("missing"));
}

TEST_F(FsTest, ReadFileUpToOnAFileThatNeverEnds) {
    // /dev/zero never reaches end of file, so the read can end only at the limit: 1048577 zero
    // bytes, one past a mebibyte.
    if (!platform::path_exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
    auto read = platform::read_file_up_to("/dev/zero", (1u << 20) + 1);
    ASSERT_TRUE(read) << read.error().diagnostic();
    EXPECT_EQ(read.value(), std::string((1u << 20) + 1, '\0'));
}

TEST_F(FsTest, WriteNewFileSyncedCreatesOnlyNewFiles) {
    const std::string bytes("alarm\r\n\0\xff", 9);
    ASSERT_TRUE(platform::write_new_file_synced(at("new"), bytes));
    EXPECT_EQ(platform::read_file(at("new")).value(), bytes);

    // A second write to the same name fails with AlreadyExists and leaves the first bytes in
    // place: the call does not overwrite.
    platform::Status again = platform::write_new_file_synced(at("new"), "other");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(again.error().path, at("new"));
    EXPECT_EQ(platform::read_file(at("new")).value(), bytes);

    ASSERT_TRUE(platform::create_dir_all(at("dir")));
    // A directory already at the name is refused and left as it was.
    EXPECT_FALSE(platform::write_new_file_synced(at("dir"), "x"));
    EXPECT_TRUE(platform::is_directory(at("dir")));

    platform::Status no_dir = platform::write_new_file_synced(at("no/such/file"), "x");
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().kind, ErrorKind::NotFound);
}

// Links need a privilege on Windows; tests that make them skip without it.
bool make_link(const std::string& target, const std::string& link, bool directory) {
    // The error code overload reports failure instead of throwing, so a missing privilege becomes
    // a false return that the tests turn into a skip.
    std::error_code ec;
    if (directory) {
        // Directory links go through create_directory_symlink, since on Windows a link records
        // whether its target is a directory.
        std::filesystem::create_directory_symlink(platform::to_native_path(target), platform::to_native_path(link), ec);
    } else {
        std::filesystem::create_symlink(platform::to_native_path(target), platform::to_native_path(link), ec);
    }
    return !ec;
}

TEST_F(FsTest, WriteNewFileSyncedNeverFollowsALink) {
    ASSERT_TRUE(platform::write_file(at("target"), "precious"));
    if (!make_link(at("target"), at("link"), false) || !make_link(at("nowhere"), at("dangling"), false)) {
        GTEST_SKIP() << "cannot create links here";
    }
    // The dangling link fails the same way: its name is taken even though the target does not
    // exist, and the write must not create that target through it.
    for (const char* leaf : {"link", "dangling"}) {
        platform::Status written = platform::write_new_file_synced(at(leaf), "through the link");
        ASSERT_FALSE(written) << leaf;
        EXPECT_EQ(written.error().kind, ErrorKind::AlreadyExists) << leaf;
        EXPECT_TRUE(platform::is_symlink(at(leaf))) << leaf;
    }
    EXPECT_EQ(platform::read_file(at("target")).value(), "precious");
    EXPECT_FALSE(platform::path_exists(at("nowhere")));
}

TEST_F(FsTest, IsSymlinkLooksAtTheNameItself) {
    ASSERT_TRUE(platform::write_file(at("file"), "x"));
    ASSERT_TRUE(platform::create_dir_all(at("dir")));
    EXPECT_FALSE(platform::is_symlink(at("file")));
    EXPECT_FALSE(platform::is_symlink(at("dir")));
    // A missing path is simply not a link, not an error.
    EXPECT_FALSE(platform::is_symlink(at("missing")));
    // The last link dangles: its target directory does not exist, yet is_symlink must still see
    // the name as a link.
    if (!make_link(at("file"), at("to-file"), false) || !make_link(at("dir"), at("to-dir"), true) ||
        !make_link(at("missing"), at("dangling"), true)) {
        GTEST_SKIP() << "cannot create links here";
    }
    EXPECT_TRUE(platform::is_symlink(at("to-file")));
    EXPECT_TRUE(platform::is_symlink(at("to-dir")));
    EXPECT_TRUE(platform::is_symlink(at("dangling")));
    // A link to a directory still reads as a directory when followed.
    EXPECT_TRUE(platform::is_directory(at("to-dir")));
}

TEST_F(FsTest, RemoveFileLeavesDirectoriesAlone) {
    ASSERT_TRUE(platform::write_file(at("file"), "x"));
    ASSERT_TRUE(platform::create_dir_all(at("dir")));
    ASSERT_TRUE(platform::remove_file(at("file")));
    EXPECT_FALSE(platform::path_exists(at("file")));

    // remove_file refuses a directory with InvalidInput and leaves it in place.
    platform::Status dir = platform::remove_file(at("dir"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ErrorKind::InvalidInput);
    EXPECT_TRUE(platform::is_directory(at("dir")));

    platform::Status missing = platform::remove_file(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().path, at("missing"));

    ASSERT_TRUE(platform::write_file(at("target"), "stays"));
    if (!make_link(at("target"), at("link"), false)) GTEST_SKIP() << "cannot create links here";
    // Removing a link removes the link only; its target keeps its content.
    ASSERT_TRUE(platform::remove_file(at("link")));
    EXPECT_FALSE(platform::path_exists(at("link")));
    EXPECT_EQ(platform::read_file(at("target")).value(), "stays");
}

TEST_F(FsTest, ListDirectoryNamesKindsAndTimes) {
    ASSERT_TRUE(platform::create_dir_all(at("list/sub")));
    ASSERT_TRUE(platform::write_file(at("list/a.txt"), "a"));
    ASSERT_TRUE(platform::write_file(at("list/\xC3\xBC.txt"), "u"));
    const std::int64_t when = 1709294400;  // 2024-03-01T12:00:00Z
    // The modification time is set through file_clock so the listing's modified_unix_seconds can
    // be compared with a known Unix time.
    std::filesystem::last_write_time(platform::to_native_path(at("list/a.txt")),
                                     std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(when))));

    auto listed = platform::list_directory(at("list"));
    ASSERT_TRUE(listed) << listed.error().diagnostic();
    std::map<std::string, platform::DirEntry> by_name;
    for (const platform::DirEntry& e : listed.value()) by_name[e.name] = e;
    // Three entries for three names: the listing leaves out . and .., or the size would be five.
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_TRUE(by_name.at("a.txt").is_regular_file);
    EXPECT_EQ(by_name.at("a.txt").modified_unix_seconds, when);
    EXPECT_TRUE(by_name.at("\xC3\xBC.txt").is_regular_file);
    EXPECT_FALSE(by_name.at("sub").is_regular_file);

    auto missing = platform::list_directory(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

TEST_F(FsTest, OpenRegularFileReadsFilesAndRefusesTheRest) {
    ASSERT_TRUE(platform::write_file(at("file"), "content"));
    auto file = platform::open_regular_file(at("file"));
    ASSERT_TRUE(file) << file.error().diagnostic();
    char buffer[16];
    // The 16-byte buffer exceeds the 7-byte content, and the test expects one read to return all
    // of it; the next read returning 0 marks end of file.
    auto got = file.value()->read(buffer, sizeof buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, got.value()), "content");
    EXPECT_EQ(file.value()->read(buffer, sizeof buffer).value(), 0u);

    ASSERT_TRUE(platform::create_dir_all(at("dir")));
    // A directory is refused with InvalidInput, a fixed message and the path, rather than being
    // opened.
    auto dir = platform::open_regular_file(at("dir"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(dir.error().message, "not a regular file");
    EXPECT_EQ(dir.error().path, at("dir"));

    auto missing = platform::open_regular_file(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

TEST(Paths, AbsolutePathAndTempDir) {
    // A relative name is made absolute: the result differs from x and ends with the platform
    // separator followed by x.
    const std::string abs = platform::absolute_path("x");
    EXPECT_NE(abs, "x");
    EXPECT_EQ(abs.substr(abs.size() - 2), std::string(1, platform::path_separator()) + "x");
    // The temporary directory is already absolute, exists as a directory and has no trailing
    // separator, so joining leaf names onto it gives one separator.
    const std::string tmp = platform::temp_dir();
    EXPECT_EQ(tmp, platform::absolute_path(tmp));
    EXPECT_TRUE(platform::is_directory(tmp)) << tmp;
    EXPECT_NE(tmp.back(), platform::path_separator());
}

}  // namespace
