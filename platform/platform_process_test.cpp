// Child processes, against the small helper program platform_echo_child
// (platform/testing/echo_child.cpp), which reports what it received in hex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/testing/platform_testing.hpp"
#include "build_paths.hpp"

#ifndef PLATFORM_ECHO_CHILD
#error "PLATFORM_ECHO_CHILD must name the helper program"
#endif

namespace {

using platform::StdioMode;

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

platform::LaunchOptions echo(std::vector<std::string> args) {
    platform::LaunchOptions launch;
    launch.program = PLATFORM_ECHO_CHILD;
    launch.args = std::move(args);
    launch.stdin_mode = StdioMode::Null;
    launch.stdout_mode = StdioMode::Pipe;
    launch.stderr_mode = StdioMode::Pipe;
    return launch;
}

// The helper copying its piped standard input to its standard output.
platform::LaunchOptions piped_cat() {
    platform::LaunchOptions launch = echo({"cat"});
    launch.stdin_mode = StdioMode::Pipe;
    return launch;
}

struct Ran {
    platform::ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a launch to the end through run_collect, feeding `input` to a piped
// standard input.
Ran run(const platform::LaunchOptions& launch, const std::string& input = {}) {
    platform::Result<platform::Collected> collected = platform::run_collect(launch, input);
    EXPECT_TRUE(collected) << collected.error().diagnostic();
    if (!collected) return {};
    Ran ran;
    ran.out = std::move(collected.value().stdout_bytes);
    ran.err = std::move(collected.value().stderr_bytes);
    const platform::Result<platform::ExitStatus>& status = collected.value().status;
    EXPECT_TRUE(status) << status.error().diagnostic();
    if (status) ran.status = status.value();
    return ran;
}

TEST(Spawn, ArgumentsArriveVerbatim) {
    const std::vector<std::string> args = {
        "plain",
        "",
        "two words",
        "  leading and trailing  ",
        "tab\there",
        "say \"hi\"",
        "\"",
        "\\",
        "trailing backslash\\",
        "trailing backslashes\\\\",
        "C:\\dir\\",
        "back\\\"quote",
        "\\\\\"",
        "C:/Program Files/Git/gsd-plan-phase 19",
        "--",
        "+1h",
        "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
        "",
    };
    std::vector<std::string> command = {"args"};
    command.insert(command.end(), args.begin(), args.end());
    Ran c = run(echo(command));
    std::string expected = "argc " + std::to_string(args.size()) + "\n";
    for (const std::string& a : args) expected += "arg " + hex(a) + "\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.err, "");
    EXPECT_TRUE(c.status.success());
}

TEST(Spawn, EnvironmentAdditionsOverridesAndInheritance) {
    platform::set_env("PLATFORM_SPAWN_INHERITED", "from parent");
    platform::set_env("PLATFORM_SPAWN_OVERRIDDEN", "parent value");
    platform::unset_env("PLATFORM_SPAWN_ADDED");
    platform::unset_env("PLATFORM_SPAWN_NEVER");
    platform::LaunchOptions launch = echo({"env", "PLATFORM_SPAWN_INHERITED", "PLATFORM_SPAWN_OVERRIDDEN",
                                       "PLATFORM_SPAWN_ADDED", "PLATFORM_SPAWN_NEVER"});
    launch.env = {
        {"PLATFORM_SPAWN_ADDED", "first"},
        {"PLATFORM_SPAWN_OVERRIDDEN", "child value"},
        {"PLATFORM_SPAWN_ADDED", "second wins \xC3\xBC"},
    };
    Ran c = run(launch);
    EXPECT_EQ(c.out, "env PLATFORM_SPAWN_INHERITED=" + hex("from parent") + "\n" +
                         "env PLATFORM_SPAWN_OVERRIDDEN=" + hex("child value") + "\n" +
                         "env PLATFORM_SPAWN_ADDED=" + hex("second wins \xC3\xBC") + "\n" +
                         "unset PLATFORM_SPAWN_NEVER\n");
    // Our own environment is untouched.
    EXPECT_EQ(platform::get_env("PLATFORM_SPAWN_OVERRIDDEN"), "parent value");
    EXPECT_FALSE(platform::env_is_set("PLATFORM_SPAWN_ADDED"));
    platform::unset_env("PLATFORM_SPAWN_INHERITED");
    platform::unset_env("PLATFORM_SPAWN_OVERRIDDEN");
}

TEST(Spawn, ExitCodes) {
    for (std::uint32_t code : {0u, 1u, 2u, 50u, 101u, 255u}) {
        Ran c = run(echo({"exit", std::to_string(code)}));
        EXPECT_EQ(c.status.code, code);
        EXPECT_EQ(c.status.signal, 0);
        EXPECT_EQ(c.status.success(), code == 0);
    }
}

TEST(Spawn, BothStreamsOverOneMebibyteWithoutDeadlock) {
    constexpr std::size_t kBytes = 3 * 1024 * 1024 / 2;
    Ran c = run(echo({"flood", std::to_string(kBytes)}));
    ASSERT_EQ(c.out.size(), kBytes);
    ASSERT_EQ(c.err.size(), kBytes);
    for (std::size_t i = 0; i < kBytes; i += 4099) {
        ASSERT_EQ(c.out[i], static_cast<char>('a' + i % 26)) << i;
        ASSERT_EQ(c.err[i], static_cast<char>('A' + i % 26)) << i;
    }
    EXPECT_TRUE(c.status.success());
}

TEST(Spawn, StdinPipeCarriesBytesExactly) {
    std::string input;
    for (int i = 0; i < 1024 * 1024 + 17; ++i) input += static_cast<char>(i * 7);
    const platform::LaunchOptions launch = piped_cat();
    Ran c = run(launch, input);
    EXPECT_EQ(c.out.size(), input.size());
    EXPECT_TRUE(c.out == input);
}

TEST(Spawn, NullStdioReadsEmptyAndSwallowsOutput) {
    platform::LaunchOptions cat = echo({"cat"});
    cat.stdin_mode = StdioMode::Null;
    Ran c = run(cat);
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(c.status.success());

    platform::LaunchOptions quiet = echo({"flood", "100000"});
    quiet.stdout_mode = StdioMode::Null;
    quiet.stderr_mode = StdioMode::Null;
    auto child = platform::spawn(quiet);
    ASSERT_TRUE(child) << child.error().diagnostic();
    EXPECT_FALSE(child.value().stdout_pipe().is_open());
    EXPECT_FALSE(child.value().stderr_pipe().is_open());
    auto status = child.value().wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status.value().success());
}

TEST(Spawn, InheritedStreamsReachTheParentsStreams) {
    // The helper relays to a copy of itself that inherits all three streams,
    // so what the grandchild reads and writes travels through our pipes.
    platform::LaunchOptions launch = echo({"relay", "cat"});
    launch.stdin_mode = StdioMode::Pipe;
    Ran c = run(launch, "through two processes");
    EXPECT_EQ(c.out, "through two processes");
    EXPECT_TRUE(c.status.success());

    Ran code = run(echo({"relay", "exit", "9"}));
    EXPECT_EQ(code.status.code, 9u);
}

TEST(Spawn, AChildMadeToEndWithItsParentDoesNotOutliveIt) {
    // The helper starts a grandchild that would sleep 20 s with our output
    // pipe inherited, then aborts. The pipe reaches its end only when both
    // are gone: at once if the grandchild ended with its parent.
    const auto start = std::chrono::steady_clock::now();
    Ran r = run(echo({"orphan"}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.out, "started\n") << r.err;
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(Spawn, AChildMadeToEndWithItsParentStartsNormally) {
    // The same start as any other: arguments, environment, exit code, and a
    // program that cannot be started is reported as such.
    platform::LaunchOptions launch = echo({"args", "a b", ""});
    launch.end_with_parent = true;
    Ran r = run(launch);
    EXPECT_EQ(r.status.code, 0u);
    EXPECT_EQ(r.out, "argc 2\narg 612062\narg \n");

    launch = echo({"exit", "7"});
    launch.end_with_parent = true;
    EXPECT_EQ(run(launch).status.code, 7u);

    launch.program = platform::join_path(platform::temp_dir(), "no-such-dir-for-spawn/missing");
    platform::Result<platform::Child> missing = platform::spawn(launch);
    ASSERT_FALSE(missing.is_ok());
    EXPECT_EQ(missing.error().kind, platform::ErrorKind::NotFound);
}

TEST(StdoutDiversion, EverythingButTheReportGoesToStandardError) {
    // The helper's own stdout writes and a child's inherited stdout land on
    // standard error while the diversion lasts; the report alone reaches
    // standard output, and standard output is back afterwards.
    Ran r = run(echo({"divert"}));
    EXPECT_EQ(r.status.code, 0u);
    EXPECT_EQ(r.out, "report 1\nreport 2\nafter\n");
    EXPECT_EQ(r.err, "stray\nargc 0\n");
}

TEST(StdoutDiversion, HeldBytesAndStrayOutputNeverReachTheReport) {
    // Bytes the C runtime held before the diversion are stray output too;
    // without a standard error the stray output is dropped, and the report
    // is still written.
    Ran held = run(echo({"held"}));
    EXPECT_EQ(held.status.code, 0u);
    EXPECT_EQ(held.out, "report\n");
    EXPECT_EQ(held.err, "held stray\n");

    Ran closed = run(echo({"held", "closed"}));
    EXPECT_EQ(closed.status.code, 0u);
    EXPECT_EQ(closed.out, "report\n");
    EXPECT_EQ(closed.err, "");
}

TEST(Spawn, WaitTwiceGivesTheSameStatus) {
    auto child = platform::spawn(echo({"exit", "3"}));
    ASSERT_TRUE(child);
    auto first = child.value().wait();
    auto second = child.value().wait();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value().code, 3u);
    EXPECT_EQ(second.value().code, 3u);
}

TEST(Spawn, MissingProgramIsNotFoundNamingThePath) {
    platform::LaunchOptions launch = echo({});
    launch.program = platform::join_path(platform::temp_dir(), "no-such-program-here") + std::string(platform::exe_suffix());
    auto child = platform::spawn(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, platform::ErrorKind::NotFound);
    EXPECT_EQ(child.error().path, launch.program);
    EXPECT_NE(child.error().diagnostic().find("no-such-program-here"), std::string::npos);
}

TEST(Spawn, NativeProgramPathIsStartedAsItIs) {
    platform::LaunchOptions launch = echo({"exit", "5"});
    launch.native_program = platform::to_native_path(launch.program);
    launch.program.clear();
    EXPECT_EQ(run(launch).status.code, 5u);
    // It is what starts, whatever `program` says.
    launch.program = "no-such-program-at-all";
    EXPECT_EQ(run(launch).status.code, 5u);

    launch.program.clear();
    launch.native_program = platform::to_native_path(platform::join_path(platform::temp_dir(), "no-such-native-program") +
                                                     std::string(platform::exe_suffix()));
    auto child = platform::spawn(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, platform::ErrorKind::NotFound);
    EXPECT_NE(child.error().diagnostic().find("no-such-native-program"), std::string::npos) << child.error().diagnostic();
}

TEST(Spawn, WritingToAChildThatExitedGivesBrokenPipe) {
    platform::LaunchOptions launch = echo({"exit", "0"});
    launch.stdin_mode = StdioMode::Pipe;
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child);
    // The child has exited once its stdout reaches end of stream.
    ASSERT_TRUE(child.value().stdout_pipe().read_to_end());
    ASSERT_TRUE(child.value().stderr_pipe().read_to_end());
    platform::Status written = child.value().stdin_pipe().write_all(std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, platform::ErrorKind::BrokenPipe) << written.error().diagnostic();
    EXPECT_TRUE(child.value().wait());
}

TEST(Spawn, FailFastAbortIsASpecificStatus) {
    Ran c = run(echo({"abort"}));
    EXPECT_FALSE(c.status.success());
    if (platform::exe_suffix() == ".exe") {
        EXPECT_EQ(c.status.code, 0xC0000409u);
    } else {
        EXPECT_EQ(c.status.signal, 6);  // SIGABRT
        EXPECT_EQ(c.status.code, 128u + 6u);
    }
}

// Children started at the same time from several threads must each get only
// their own pipe ends: a child holding a copy of another child's stdin
// write end would keep that child from ever seeing the end of its input.
TEST(Spawn, ConcurrentSpawnsLeakNoPipeEnds) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::vector<std::optional<platform::Child>> long_lived(kThreads);  // kept alive while others finish
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const platform::LaunchOptions launch = piped_cat();
                auto child = platform::spawn(launch);
                if (!child) {
                    // Counted as finished below, so a spawn that fails ends
                    // the wait at once instead of after the deadline.
                    failed = true;
                    break;
                }
                if (r == 0) {
                    // This one stays open (stdin never closed) until the end.
                    long_lived[static_cast<std::size_t>(t)] = std::move(child).value();
                    continue;
                }
                (void)child.value().stdin_pipe().write_all("ping");
                child.value().stdin_pipe().close();
                auto out = child.value().stdout_pipe().read_to_end();
                if (!out || out.value() != "ping") failed = true;
                (void)child.value().wait();
            }
            std::lock_guard<std::mutex> lock(m);
            ++finished;
            cv.notify_all();
        });
    }
    // With a leak the short-lived children wait for an end of input that
    // only comes when the long-lived ones go away: give them a generous
    // deadline, then release everything so the test ends either way.
    bool all_done = false;
    {
        std::unique_lock<std::mutex> lock(m);
        all_done = cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished == kThreads; });
    }
    for (std::optional<platform::Child>& c : long_lived) {
        if (c) c->stdin_pipe().close();
    }
    for (std::thread& t : threads) t.join();
    for (std::optional<platform::Child>& c : long_lived) {
        if (c) {
            EXPECT_TRUE(c->wait());
        }
    }
    EXPECT_TRUE(all_done) << "short-lived children did not finish while others were alive";
    EXPECT_FALSE(failed);
}

TEST(Spawn, NoHandlesLeakIntoThisProcess) {
    // Warm up lazily created process-wide handles first.
    (void)run(echo({"exit", "0"}));
    const std::optional<std::size_t> before = platform::open_handle_count();
    if (!before) {
        GTEST_SKIP() << "handle count unknown here";
    }
    for (int i = 0; i < 5; ++i) {
        const platform::LaunchOptions launch = piped_cat();
        (void)run(launch, "x");
    }
    EXPECT_EQ(platform::open_handle_count(), before);
}

// run_collect serves every stream at once (the tests above run through it
// too: flooding both streams, stdin copied back through a full stdout).

TEST(RunCollect, PipedStdinWithoutBytesEndsAtOnce) {
    const platform::LaunchOptions launch = piped_cat();
    Ran ran = run(launch);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.status.success());
}

TEST(RunCollect, ChildThatNeverReadsItsInputStillCompletes) {
    platform::LaunchOptions launch = echo({"exit", "7"});
    launch.stdin_mode = StdioMode::Pipe;
    // Far more than any pipe buffer, so the writer is still writing when the
    // child exits.
    Ran ran = run(launch, std::string(16u << 20, 'i'));
    EXPECT_EQ(ran.status.code, 7u);
}

TEST(RunCollect, StreamsThatAreNotPipesCollectNothing) {
    platform::LaunchOptions launch = echo({"flood", "100000"});
    launch.stdout_mode = StdioMode::Null;
    Ran ran = run(launch);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.size(), 100000u);

    launch.stdout_mode = StdioMode::Pipe;
    launch.stderr_mode = StdioMode::Null;
    ran = run(launch);
    EXPECT_EQ(ran.out.size(), 100000u);
    EXPECT_EQ(ran.err, "");
}

// The child's verdict and output are its own: a process it left running
// that still holds its output streams does not keep the run waiting. Its
// output is complete, and so is a flood written just before the end.
TEST(RunCollect, EndsWithTheChildWhenADescendantStillHoldsItsStreams) {
    const auto start = std::chrono::steady_clock::now();
    Ran ran = run(echo({"background", "15"}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ran.status.success());
    EXPECT_EQ(ran.out, "started\n");
    EXPECT_EQ(ran.err, "also\n");
    EXPECT_LT(took, std::chrono::seconds(8));

    // Nothing of a child that writes much and ends at once is lost.
    ran = run(echo({"flood", "3000000"}));
    EXPECT_EQ(ran.out.size(), 3000000u);
    EXPECT_EQ(ran.err.size(), 3000000u);
}

TEST(RunCollect, AChildPastItsTimeLimitIsEndedAndSaysSo) {
    struct Case {
        std::vector<std::string> args;
        bool end_with_parent;
        bool timed_out;
    };
    const Case cases[] = {
        {{"linger", "60"}, false, true},
        {{"linger", "60"}, true, true},   // the start path with a parent-death signal
        {{"linger", "0"}, false, false},  // ends before its limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.end_with_parent ? " ending with parent" : ""));
        platform::LaunchOptions launch = echo(c.args);
        launch.end_with_parent = c.end_with_parent;
        launch.time_limit = std::chrono::milliseconds(c.timed_out ? 200 : 20000);
        launch.stop_grace = std::chrono::milliseconds(500);
        const auto start = std::chrono::steady_clock::now();
        platform::Result<platform::Collected> ran = platform::run_collect(launch);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(ran.is_ok()) << ran.error().diagnostic();
        EXPECT_EQ(ran.value().timed_out, c.timed_out);
        ASSERT_TRUE(ran.value().status.is_ok());
        EXPECT_EQ(ran.value().status.value().success(), !c.timed_out);
        EXPECT_LT(took, std::chrono::seconds(c.timed_out ? 10 : 20));
        if (c.timed_out) {
            EXPECT_GE(took, std::chrono::milliseconds(200));
        }
    }
}

TEST(RunCollect, ErrorWhenNoChildCouldRun) {
    platform::LaunchOptions missing = echo({});
    missing.program =
        platform::join_path(platform::temp_dir(), "no-such-program-here") + std::string(platform::exe_suffix());
    platform::Result<platform::Collected> ran = platform::run_collect(missing);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, platform::ErrorKind::NotFound);
    EXPECT_EQ(ran.error().path, missing.program);

    // Input for a standard input that is not a pipe cannot be delivered.
    ran = platform::run_collect(echo({"cat"}), "lost");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, platform::ErrorKind::InvalidInput);
}

}  // namespace
