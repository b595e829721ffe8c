// Publishing whole files under their final names, and marker files that are
// touched and removed only when they are regular files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh TempDir. at() builds a path in this layer's string form, for write_file,
// read_file and the checks. native() turns it into a std::filesystem path, the form that
// publish_file, prepare_publish, touch_regular_file and remove_regular_file are given here.
class Publish : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp ends the test before its body runs, so every test body can use
    // dir_ without a null check.
    void SetUp() override {
        auto dir = platform::TempDir::create();
        ASSERT_TRUE(dir) << dir.error().diagnostic();
        dir_ = std::make_unique<platform::TempDir>(std::move(dir).value());
    }
    std::string at(std::string_view leaf) const { return platform::join_path(dir_->path(), leaf); }
    fs::path native(std::string_view leaf) const { return platform::to_native_path(at(leaf)); }
    // Lists leaf names in a folder under the temporary directory. An empty folder name lists the
    // temporary directory itself, as the tests' names_in("") calls show.
    std::vector<std::string> names_in(std::string_view folder) const {
        std::vector<std::string> names;
        auto entries = platform::list_directory(at(folder));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void. A failed listing records a failure and yields an empty vector.
        EXPECT_TRUE(entries) << entries.error().diagnostic();
        if (entries) {
            for (const auto& entry : entries.value()) names.push_back(entry.name);
        }
        // Sorted so comparisons with expected vectors don't depend on the order in which the
        // directory lists its entries.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<platform::TempDir> dir_;
};

// The second check proves publishing leaves no staging file or other sibling next to the target.
TEST_F(Publish, ReplacesTheTargetAndLeavesNothingBeside) {
    ASSERT_TRUE(platform::write_file(at("r.xml"), "older"));
    ASSERT_TRUE(platform::publish_file(native("r.xml"), "newer"));
    EXPECT_EQ(platform::read_file(at("r.xml")).value(), "newer");
    EXPECT_EQ(names_in(""), std::vector<std::string>{"r.xml"});
}

TEST_F(Publish, ConcurrentWritersEachPublishAWholeFile) {
    // Eight writers, fifty documents each, one target: every publish works
    // and the file is always one writer's whole document.
    std::vector<std::string> documents;
    // Writer w's document is 1000 + 37*w copies of 'a' + w, so 1000 'a's up to 1259 'h's. Two
    // documents never share a length or a byte, so a torn or mixed file matches none of them.
    for (int w = 0; w < 8; ++w) documents.push_back(std::string(1000 + 37 * w, static_cast<char>('a' + w)));
    // Each thread bumps only its own slot, so no locking is needed. The counts are read only after
    // every join.
    std::vector<int> failures(documents.size(), 0);
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < documents.size(); ++w) {
        // w is captured by value since the loop variable changes. The rest is captured by
        // reference and stays valid because all threads are joined before the test returns.
        writers.emplace_back([&, w] {
            for (int round = 0; round < 50; ++round) {
                if (!platform::publish_file(native("shared.xml"), documents[w])) ++failures[w];
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failures, std::vector<int>(documents.size(), 0));
    const std::string left = platform::read_file(at("shared.xml")).value();
    EXPECT_NE(std::find(documents.begin(), documents.end(), left), documents.end());
    // After 400 overlapping publishes the folder still holds only the target, so no writer left a
    // staging file behind.
    EXPECT_EQ(names_in(""), std::vector<std::string>{"shared.xml"});
}

TEST_F(Publish, WhateverSitsAtOtherNamesBesideItIsNeverTouched) {
    // The name earlier versions wrote through: a folder tree there, or a
    // link to a file that must not change.
    ASSERT_TRUE(platform::create_dir_all(at("r.xml.partial/deep")));
    ASSERT_TRUE(platform::write_file(at("r.xml.partial/deep/keep.txt"), "keep"));
    ASSERT_TRUE(platform::write_file(at("victim"), "precious"));
    std::error_code ec;
    // Making a symlink may be refused by the system. ec records that, and then only the
    // folder-tree half of the test runs.
    fs::create_symlink(native("victim"), native("s.xml.partial"), ec);
    ASSERT_TRUE(platform::publish_file(native("r.xml"), "document"));
    EXPECT_EQ(platform::read_file(at("r.xml.partial/deep/keep.txt")).value(), "keep");
    if (!ec) {
        ASSERT_TRUE(platform::publish_file(native("s.xml"), "document"));
        EXPECT_EQ(platform::read_file(at("victim")).value(), "precious");
        // The link at the side name is still a link: publishing neither followed it nor replaced
        // it.
        EXPECT_TRUE(platform::is_symlink(at("s.xml.partial")));
    }
}

TEST_F(Publish, PrepareCreatesMissingFoldersAndRefusesWhatCannotBeWritten) {
    // prepare_publish creates the missing parents a and b but not the target itself, so a/b stays
    // empty.
    ASSERT_TRUE(platform::prepare_publish(native("a/b/r.xml")));
    EXPECT_TRUE(platform::is_directory(at("a/b")));
    EXPECT_TRUE(names_in("a/b").empty());

    ASSERT_TRUE(platform::write_file(at("plain"), "x"));
    const platform::Status under_a_file = platform::prepare_publish(native("plain/r.xml"));
    ASSERT_FALSE(under_a_file);
    // The error's path must name the blocking file "plain", not just the requested target.
    EXPECT_NE(under_a_file.error().path.find("plain"), std::string::npos) << under_a_file.error().diagnostic();

    // A target that is an existing folder is refused, and the error path is that folder.
    const platform::Status a_folder = platform::prepare_publish(native("a"));
    ASSERT_FALSE(a_folder);
    EXPECT_EQ(a_folder.error().path, at("a"));
}

// touch_regular_file yields a bool: true when a regular file is there afterwards (created, or
// already present with its bytes kept), false when something else occupies the name.
TEST_F(Publish, TouchAndRemoveActOnRegularFilesOnly) {
    // Nothing there: created, then removed.
    auto touched = platform::touch_regular_file(native("marker"));
    ASSERT_TRUE(touched);
    EXPECT_TRUE(touched.value());
    EXPECT_TRUE(platform::is_regular_file(at("marker")));
    ASSERT_TRUE(platform::remove_regular_file(native("marker")));
    EXPECT_FALSE(platform::path_exists(at("marker")));
    // Gone already: no error.
    EXPECT_TRUE(platform::remove_regular_file(native("marker")));

    // An existing file keeps its bytes.
    ASSERT_TRUE(platform::write_file(at("kept"), "bytes"));
    touched = platform::touch_regular_file(native("kept"));
    ASSERT_TRUE(touched);
    EXPECT_TRUE(touched.value());
    EXPECT_EQ(platform::read_file(at("kept")).value(), "bytes");

    // A folder is neither touched nor removed, nor is anything in it.
    ASSERT_TRUE(platform::create_dir_all(at("folder")));
    ASSERT_TRUE(platform::write_file(at("folder/inside"), "x"));
    touched = platform::touch_regular_file(native("folder"));
    ASSERT_TRUE(touched);
    EXPECT_FALSE(touched.value());
    // Removing a folder name reports success yet deletes nothing; the next check proves the
    // contents survive.
    EXPECT_TRUE(platform::remove_regular_file(native("folder")));
    EXPECT_TRUE(platform::is_regular_file(at("folder/inside")));
}

}  // namespace
