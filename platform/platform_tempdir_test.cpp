// Unique temporary directories: naming, the attempt limit, the reseed before
// the fourth attempt, error paths and cleanup.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "platform/common/internal.hpp"
#include "platform/platform.hpp"
#include "platform/process_end.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/testing/platform_testing.hpp"

namespace {

using platform::ErrorKind;
using platform::Status;
using platform::detail::FastRng;
using platform::detail::UniqueDirSteps;

// Exactly 62 characters, matching the below(62) draw used for each name character.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Cuts at the last '/' or platform separator, so paths built with either separator yield the leaf.
std::string leaf_of(const std::string& path) {
    const std::size_t cut = path.find_last_of(std::string("/") + platform::path_separator());
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A temporary name is ".tmp" followed by exactly six alphabet characters, ten in all.
bool is_temp_name(const std::string& name) {
    if (name.size() != 10 || name.compare(0, 4, ".tmp") != 0) return false;
    for (char c : name.substr(4)) {
        if (kAlphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The six name characters a generator in state `rng` produces next.
std::string next_suffix(FastRng& rng) {
    std::string s;
    // One below(62) draw per character. Replaying a generator with the same seed therefore
    // reproduces the names create_unique_dir_with tries, assuming it draws the same way.
    for (int i = 0; i < 6; ++i) s += kAlphabet[rng.below(62)];
    return s;
}

// Records every step create_unique_dir_with takes.
struct ScriptedSteps {
    std::vector<std::string> created;       // paths create_one was asked for
    // For example {3} means the reseed happened after three create attempts.
    std::vector<std::size_t> reseeds_at;    // number of create calls before each reseed
    std::function<Status(std::size_t)> answer;  // result of the n-th create (0-based)
    // std::nullopt stands for a reseed that failed.
    std::optional<std::uint64_t> seed = 42;

    // The lambdas capture this, so the ScriptedSteps must outlive the UniqueDirSteps it returns.
    UniqueDirSteps steps() {
        return UniqueDirSteps{
            [this](const std::string& path) {
                created.push_back(path);
                // The path was just pushed, so the first call passes 0 and the n-th passes n-1.
                return answer(created.size() - 1);
            },
            [this] {
                reseeds_at.push_back(created.size());
                return seed;
            },
        };
    }
};

// Every create reports AlreadyExists, so the loop runs until its attempt limit.
TEST(CreateUniqueDir, ExhaustionAfter65536AttemptsCarriesTheParent) {
    ScriptedSteps script;
    script.answer = [](std::size_t) {
        return Status(platform::Error::custom(ErrorKind::AlreadyExists, "exists"));
    };
    FastRng rng(7);
    auto result = platform::detail::create_unique_dir_with("parent-dir", rng, script.steps());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(result.error().message, "too many temporary files exist");
    EXPECT_EQ(result.error().path, "parent-dir");
    // No OS code, because the final error is built by create_unique_dir_with rather than taken
    // from a system call.
    EXPECT_FALSE(result.error().os_code);
    // 65536 attempts is the limit, so exactly that many names were tried.
    EXPECT_EQ(script.created.size(), 65536u);
    // Reseeded exactly once, after three failed attempts.
    EXPECT_EQ(script.reseeds_at, std::vector<std::size_t>{3});
    for (const std::string& path : script.created) {
        // rfind(prefix, 0) == 0 is a starts-with test: every attempt sits directly under
        // "parent-dir".
        EXPECT_EQ(path.rfind(platform::join_path("parent-dir", ""), 0), 0u);
        ASSERT_TRUE(is_temp_name(leaf_of(path))) << path;
    }
}

TEST(CreateUniqueDir, AddressInUseAlsoRetriesAndTheFourthNameComesFromTheNewSeed) {
    ScriptedSteps script;
    script.seed = 0x1234567890ULL;
    script.answer = [](std::size_t n) {
        // Attempt 1 fails with AddrInUse rather than AlreadyExists, showing that kind also counts
        // as a name collision and leads to another try.
        if (n < 3) return Status(platform::Error::custom(n == 1 ? ErrorKind::AddrInUse : ErrorKind::AlreadyExists, "busy"));
        return Status::ok();
    };
    FastRng rng(99);
    // A second generator with the same seed replays the three names tried before the reseed.
    FastRng replay(99);
    auto result = platform::detail::create_unique_dir_with("p", rng, script.steps());
    ASSERT_TRUE(result);
    ASSERT_EQ(script.created.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(leaf_of(script.created[i]), ".tmp" + next_suffix(replay));
    FastRng reseeded(0x1234567890ULL);
    // The fourth name equals the first draw of a generator seeded with 0x1234567890, so the reseed
    // replaced rng's state before that attempt.
    EXPECT_EQ(leaf_of(result.value()), ".tmp" + next_suffix(reseeded));
    EXPECT_EQ(result.value(), script.created[3]);
}

TEST(CreateUniqueDir, FailedReseedGoesOnWithTheOldSequence) {
    ScriptedSteps script;
    script.seed = std::nullopt;
    script.answer = [](std::size_t n) {
        return n < 3 ? Status(platform::Error::custom(ErrorKind::AlreadyExists, "exists")) : Status::ok();
    };
    FastRng rng(5);
    FastRng replay(5);
    auto result = platform::detail::create_unique_dir_with("p", rng, script.steps());
    ASSERT_TRUE(result);
    EXPECT_EQ(script.reseeds_at.size(), 1u);
    // With the reseed returning nothing, all four names, including the fourth, continue the
    // original seed-5 sequence.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(leaf_of(script.created[i]), ".tmp" + next_suffix(replay));
}

TEST(CreateUniqueDir, OtherErrorsReturnAtOnceWithTheAttemptedPath) {
    ScriptedSteps script;
    script.answer = [](std::size_t) {
        // The error carries its own path, "wrong path". The checks below show it is replaced by
        // the path actually attempted.
        return Status(platform::Error::custom(ErrorKind::PermissionDenied, "denied", "wrong path"));
    };
    FastRng rng(1);
    auto result = platform::detail::create_unique_dir_with("p", rng, script.steps());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::PermissionDenied);
    ASSERT_EQ(script.created.size(), 1u);
    EXPECT_EQ(result.error().path, script.created[0]);
    // Returning on the first attempt means the reseed point, after three failures, is never
    // reached.
    EXPECT_TRUE(script.reseeds_at.empty());
}

// 3000 suffixes give 18000 draws, enough that all 62 characters should appear if each is
// reachable.
TEST(CreateUniqueDir, NamesUseTheWholeAlphabet) {
    FastRng rng(2024);
    std::set<char> seen;
    for (int i = 0; i < 3000; ++i) {
        for (char c : next_suffix(rng)) seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 62u);
}

TEST(CreateUniqueDir, MissingParentIsReportedWithTheAttemptedPath) {
    auto holder = platform::TempDir::create();
    ASSERT_TRUE(holder) << holder.error().diagnostic();
    const std::string parent = platform::join_path(holder.value().path(), "does-not-exist");
    auto result = platform::create_unique_dir(parent);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::NotFound);
    // Uses the real file system. The attempted path starts with parent/.tmp, so the error names
    // the directory it tried to make, not just the parent.
    EXPECT_EQ(result.error().path.rfind(platform::join_path(parent, ".tmp"), 0), 0u) << result.error().path;
}

TEST(TempDir, LivesUnderTheSystemTempDirAndIsDeletedWithItsContents) {
    std::string path;
    {
        auto dir = platform::TempDir::create();
        ASSERT_TRUE(dir) << dir.error().diagnostic();
        path = dir.value().path();
        EXPECT_TRUE(is_temp_name(leaf_of(path))) << path;
        // The directory sits directly inside temp_dir(), with nothing between.
        EXPECT_EQ(path, platform::join_path(platform::temp_dir(), leaf_of(path)));
        ASSERT_TRUE(platform::is_directory(path));
        ASSERT_TRUE(platform::create_dir_all(platform::join_path(path, "a/b")));
        ASSERT_TRUE(platform::write_file(platform::join_path(path, "a/b/f.txt"), "x"));
    }
    // The destructor removed the whole tree, nested file included.
    EXPECT_FALSE(platform::path_exists(path));
}

TEST(TempDir, IsDeletedWhenAnExceptionUnwinds) {
    std::string path;
    try {
        auto dir = platform::TempDir::create();
        ASSERT_TRUE(dir);
        path = dir.value().path();
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    ASSERT_FALSE(path.empty());
    // Unwinding ran TempDir's destructor, so the directory is gone by the time the catch block
    // ends.
    EXPECT_FALSE(platform::path_exists(path));
}

TEST(TempDir, MoveTransfersOwnershipAndAssignmentDeletesTheOldDirectory) {
    auto a = platform::TempDir::create();
    auto b = platform::TempDir::create();
    ASSERT_TRUE(a && b);
    const std::string first = a.value().path();
    const std::string second = b.value().path();
    EXPECT_NE(first, second);
    platform::TempDir moved(std::move(a).value());
    EXPECT_EQ(moved.path(), first);
    // Move assignment deletes the directory `moved` held before taking over b's.
    moved = std::move(b).value();
    EXPECT_FALSE(platform::path_exists(first));
    EXPECT_TRUE(platform::path_exists(second));
}

TEST(TempDir, OnlyThisPlatformsSeparatorsAreDroppedAtTheEnd) {
    struct Case {
        std::string reported;
        std::string posix;
        std::string windows;
    };
    // Each row gives the input and the expected result per platform. For example "C:/" loses its
    // '/' on POSIX, giving "C:", but stays whole on Windows as a drive root. A lone "/" is always
    // kept.
    const std::vector<Case> cases = {
        {"/tmp/x/", "/tmp/x", "/tmp/x"},
        {"/tmp/x//", "/tmp/x", "/tmp/x"},
        {"/", "/", "/"},
        {"/tmp/x\\", "/tmp/x\\", "/tmp/x"},  // on POSIX a backslash is part of the name
        {"/tmp/x\\/", "/tmp/x\\", "/tmp/x"},
        {"C:\\Temp\\", "C:\\Temp\\", "C:\\Temp"},
        {"C:\\Temp/\\", "C:\\Temp/\\", "C:\\Temp"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:/", "C:", "C:/"},
    };
    // The platform is told apart by its separator: '\\' means Windows rules.
    const bool windows = platform::path_separator() == '\\';
    for (const Case& c : cases) {
        EXPECT_EQ(platform::detail::without_trailing_separators(c.reported), windows ? c.windows : c.posix)
            << c.reported;
    }
}

TEST(TempDir, RelativeSystemTempDirIsMadeAbsolute) {
    // TMPDIR on POSIX; TMP/TEMP on Windows.
    const char* names[] = {"TMPDIR", "TMP", "TEMP"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) saved.push_back(platform::get_env(n));
    // All three are set so whichever variable the platform reads gives a relative value.
    for (const char* n : names) platform::set_env(n, "relative-tmp");
    const std::string dir = platform::temp_dir();
    // The environment is restored before any check, so a failed expectation cannot leave the
    // relative value behind for later tests.
    for (std::size_t i = 0; i < 3; ++i) {
        if (saved[i]) {
            platform::set_env(names[i], *saved[i]);
        } else {
            platform::unset_env(names[i]);
        }
    }
    EXPECT_EQ(dir, platform::absolute_path("relative-tmp"));
    EXPECT_NE(dir, "relative-tmp");
}

std::size_t count_of(const std::vector<std::string>& paths, const std::string& path) {
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
}

TEST(LiveTempDirs, OwnedDirectoriesAreListedUntilTheirOwnerRemovesThem) {
    std::string first;
    std::string second;
    {
        auto a = platform::TempDir::create();
        auto b = platform::TempDir::create();
        ASSERT_TRUE(a && b);
        first = a.value().path();
        second = b.value().path();
        EXPECT_EQ(count_of(platform::live_temp_dirs(), first), 1u);
        EXPECT_EQ(count_of(platform::live_temp_dirs(), second), 1u);
        // A move keeps one entry; assignment drops the overwritten one.
        platform::TempDir moved(std::move(a).value());
        EXPECT_EQ(count_of(platform::live_temp_dirs(), first), 1u);
        moved = std::move(b).value();
        // Assigning over `moved` deleted `first`'s directory and dropped its registry entry.
        EXPECT_EQ(count_of(platform::live_temp_dirs(), first), 0u);
        EXPECT_EQ(count_of(platform::live_temp_dirs(), second), 1u);
    }
    // Leaving the scope destroyed the last owner, and its entry went with it.
    EXPECT_EQ(count_of(platform::live_temp_dirs(), second), 0u);
}

TEST(LiveTempDirs, RemovingThemDeletesWholeTreesWhileTheirOwnersStillExist) {
    // What exit_process, the fail-fast abort and the termination handlers
    // do while tests still hold their directories.
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    const std::string path = dir.value().path();
    ASSERT_TRUE(platform::create_dir_all(platform::join_path(path, "a/b/c")));
    ASSERT_TRUE(platform::write_file(platform::join_path(path, "a/b/c/f.txt"), "x"));
    ASSERT_TRUE(platform::write_file(platform::join_path(path, "top.txt"), "y"));
    // 200 extra files under a, beside the deep tree, so removal must handle a populated folder
    // too.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(platform::write_file(platform::join_path(path, "a/many" + std::to_string(i)), "z"));
    }
    platform::remove_live_temp_dirs();
    EXPECT_FALSE(platform::path_exists(path));
    // The owner's own removal later finds nothing and says nothing.
}

TEST(LiveTempDirs, LongPathsAreKeptAndRemovedLikeShortOnes) {
    // Nested folders with long names under one temporary directory: paths
    // of about 1, 2 and 3.5 KiB, all within what the system calls accept.
    // Windows: the file functions take such paths only with a prefix this
    // layer does not use, so only the registry is looked at there.
    const bool can_create = platform::path_separator() == '/';
    auto outer = platform::TempDir::create();
    ASSERT_TRUE(outer);
    const std::string component(200, 'd');
    std::string path = outer.value().path();
    std::vector<platform::TempDir> owners;
    std::vector<std::string> paths;
    for (const std::size_t length : {1100u, 2100u, 3500u}) {
        while (path.size() < length) path = platform::join_path(path, component);
        if (can_create) {
            ASSERT_TRUE(platform::create_dir_all(path)) << path.size();
            ASSERT_TRUE(platform::write_file(platform::join_path(path, "f.txt"), "x"));
        }
        paths.push_back(path);
    }
    if (!can_create) {
        // Owners are built from paths that were never created, so only their registration is
        // checked.
        for (const std::string& p : paths) owners.emplace_back(p);
        for (const std::string& p : paths) EXPECT_EQ(count_of(platform::live_temp_dirs(), p), 1u) << p.size();
        return;
    }
    // Innermost first, so removing one owner's tree leaves the others' paths.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) owners.emplace_back(*it);
    for (const std::string& p : paths) EXPECT_EQ(count_of(platform::live_temp_dirs(), p), 1u) << p.size();
    platform::remove_live_temp_dirs();
    for (const std::string& p : paths) EXPECT_FALSE(platform::path_exists(p)) << p.size();
    // Destroying the owners finds the trees already gone and empties the registry.
    owners.clear();
    for (const std::string& p : paths) EXPECT_EQ(count_of(platform::live_temp_dirs(), p), 0u) << p.size();
}

TEST(LiveTempDirs, ConcurrentOwnersNeverShowAHalfWrittenPath) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; ++t) {
        owners.emplace_back([&] {
            // Each pass creates a TempDir and destroys it at once, so registry entries keep
            // appearing and vanishing while the main thread reads.
            while (!stop.load()) {
                auto dir = platform::TempDir::create();
                if (!dir) break;
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        // Every listed path must end in a complete temporary name, however the reads interleave
        // with registration.
        for (const std::string& path : platform::live_temp_dirs()) {
            EXPECT_TRUE(is_temp_name(leaf_of(path))) << path;
        }
    }
    stop.store(true);
    for (std::thread& owner : owners) owner.join();
    // Once all threads are joined, none of their directories remain registered.
    EXPECT_TRUE(platform::live_temp_dirs().empty());
}

}  // namespace

// A forked child inherits the registry and the handlers that empty it, but
// the directories in it belong to the parent: however the child ends, they
// stay. A directory the child makes itself is the child's to remove.
std::string g_child_record;  // where a child writes the path of its own directory

// A plain function because the cases take capture-free function pointers; the record path
// therefore lives in a global.
void leak_own_dir_then_exit() {
    auto own = platform::TempDir::create();
    // _Exit skips the exit work; code 3 makes a failed setup show up as a mismatch with the
    // expected 0.
    if (!own || !platform::write_file(g_child_record, own.value().path())) std::_Exit(3);
    // Leaked: only the exit work can remove it.
    new platform::TempDir(std::move(own).value());
    // std::exit runs the exit work, which must remove this directory the child registered itself.
    std::exit(0);
}

TEST(LiveTempDirs, AForkedChildRemovesOnlyTheDirectoriesItRegisteredItself) {
    struct Case {
        const char* how;
        void (*body)();
        std::uint32_t code;
        int signal;
    };
    // The SIGTERM case expects code 128 plus the signal number together with the signal itself.
    const Case cases[] = {
        {"exit", [] { std::exit(7); }, 7, 0},
        {"exit_process", [] { platform::exit_process(9); }, 9, 0},
        {"SIGTERM", [] { (void)std::raise(SIGTERM); }, 128 + SIGTERM, SIGTERM},
        {"own directory", &leak_own_dir_then_exit, 0, 0},
    };
    auto parents = platform::TempDir::create();
    ASSERT_TRUE(parents);
    const std::string parent_path = parents.value().path();
    g_child_record = platform::join_path(parent_path, "child-dir");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Runs the body in a forked child and reports how it ended.
        platform::Result<platform::ExitStatus> ended = platform::run_in_forked_child(c.body);
        // Unsupported means this platform cannot fork, so the whole test is skipped.
        if (!ended && ended.error().kind == platform::ErrorKind::Unsupported) GTEST_SKIP() << "no fork here";
        ASSERT_TRUE(ended) << ended.error().diagnostic();
        EXPECT_EQ(ended.value().code, c.code);
        EXPECT_EQ(ended.value().signal, c.signal);
        EXPECT_TRUE(platform::is_directory(parent_path));
        // After every way the child ended, the parent's directory still exists and is still
        // registered once.
        EXPECT_EQ(count_of(platform::live_temp_dirs(), parent_path), 1u);
    }
    // Only the last case writes this record, through leak_own_dir_then_exit.
    platform::Result<std::string> child_dir = platform::read_file(g_child_record);
    ASSERT_TRUE(child_dir);
    EXPECT_FALSE(child_dir.value().empty());
    // The child's own leaked directory was removed by the child's exit work.
    EXPECT_FALSE(platform::path_exists(child_dir.value()));
}
