// File-system operations: exact bytes, errors that name the path, trees,
// non-ASCII names.
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.hpp"

namespace {

using platform::ErrorKind;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = platform::TempDir::create();
        ASSERT_TRUE(dir) << dir.error().diagnostic();
        dir_ = std::make_unique<platform::TempDir>(std::move(dir).value());
    }
    std::string at(std::string_view leaf) const { return platform::join_path(dir_->path(), leaf); }

    std::unique_ptr<platform::TempDir> dir_;
};

TEST_F(FsTest, WriteAndReadKeepEveryByte) {
    const std::string bytes("line\r\nnext\n\0\x1a\xff end", 19);
    ASSERT_TRUE(platform::write_file(at("f.bin"), bytes));
    auto read = platform::read_file(at("f.bin"));
    ASSERT_TRUE(read) << read.error().diagnostic();
    EXPECT_EQ(read.value(), bytes);
    // Writing again replaces the whole content.
    ASSERT_TRUE(platform::write_file(at("f.bin"), "x"));
    EXPECT_EQ(platform::read_file(at("f.bin")).value(), "x");
}

TEST_F(FsTest, ErrorsCarryKindAndPath) {
    auto missing = platform::read_file(at("missing.txt"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().path, at("missing.txt"));
    EXPECT_TRUE(missing.error().os_code);

    platform::Status in_missing_dir = platform::write_file(at("no/such/dir.txt"), "x");
    ASSERT_FALSE(in_missing_dir);
    EXPECT_EQ(in_missing_dir.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(in_missing_dir.error().path, at("no/such/dir.txt"));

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

    platform::Status over_file = platform::create_dir_all(at("a/g"));
    EXPECT_FALSE(over_file);

    ASSERT_TRUE(platform::remove_tree(at("a")));
    EXPECT_FALSE(platform::path_exists(at("a")));
    // A single file goes too.
    ASSERT_TRUE(platform::write_file(at("single"), "s"));
    ASSERT_TRUE(platform::remove_tree(at("single")));
    EXPECT_FALSE(platform::path_exists(at("single")));
}

TEST_F(FsTest, NonAsciiNamesWork) {
    const std::string dir = at("d\xC3\xBC" "r \xE2\x82\xAC");
    ASSERT_TRUE(platform::create_dir_all(dir));
    const std::string file = platform::join_path(dir, "\xF0\x9F\x98\x80.txt");
    ASSERT_TRUE(platform::write_file(file, "ok"));
    EXPECT_TRUE(platform::is_regular_file(file));
    EXPECT_EQ(platform::read_file(file).value(), "ok");
    auto unique = platform::create_unique_dir(dir);
    ASSERT_TRUE(unique) << unique.error().diagnostic();
    EXPECT_TRUE(platform::is_directory(unique.value()));
}

TEST_F(FsTest, OutputFileTruncatesAndAppendsInOrder) {
    ASSERT_TRUE(platform::write_file(at("log"), "old content that must go"));
    {
        auto file = platform::create_output_file(at("log"));
        ASSERT_TRUE(file) << file.error().diagnostic();
        ASSERT_TRUE(file.value()->write_all("one\n"));
        ASSERT_TRUE(file.value()->write_all("two\n"));
        ASSERT_TRUE(file.value()->flush());
    }
    EXPECT_EQ(platform::read_file(at("log")).value(), "one\ntwo\n");

    auto bad = platform::create_output_file(at("no/dir/log"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(bad.error().path, at("no/dir/log"));
}

TEST_F(FsTest, RenameNoReplace) {
    ASSERT_TRUE(platform::write_file(at("src"), "new"));
    ASSERT_TRUE(platform::write_file(at("taken"), "old"));
    platform::Status refused = platform::rename_no_replace(at("src"), at("taken"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(platform::read_file(at("taken")).value(), "old");
    ASSERT_TRUE(platform::rename_no_replace(at("src"), at("free")));
    EXPECT_EQ(platform::read_file(at("free")).value(), "new");
    EXPECT_FALSE(platform::path_exists(at("src")));
}

TEST(Paths, AbsolutePathAndTempDir) {
    const std::string abs = platform::absolute_path("x");
    EXPECT_NE(abs, "x");
    EXPECT_EQ(abs.substr(abs.size() - 2), std::string(1, platform::path_separator()) + "x");
    const std::string tmp = platform::temp_dir();
    EXPECT_EQ(tmp, platform::absolute_path(tmp));
    EXPECT_TRUE(platform::is_directory(tmp)) << tmp;
    EXPECT_NE(tmp.back(), platform::path_separator());
}

}  // namespace
