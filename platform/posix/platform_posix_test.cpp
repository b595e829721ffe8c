// POSIX specifics of the platform layer: descriptors children inherit,
// signal deaths, SIGPIPE handling, errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/stdout_diversion.hpp"
#include "platform/system.hpp"
#include "platform/testing/platform_testing.hpp"
#include "platform/write_signals.hpp"
#include "build_paths.hpp"

#ifndef PLATFORM_ECHO_CHILD
#error "PLATFORM_ECHO_CHILD must name the helper program"
#endif

namespace {

using platform::StdioMode;

platform::LaunchOptions echo(std::vector<std::string> args) {
    platform::LaunchOptions launch;
    launch.program = PLATFORM_ECHO_CHILD;
    launch.args = std::move(args);
    launch.stdin_mode = StdioMode::Pipe;
    launch.stdout_mode = StdioMode::Pipe;
    launch.stderr_mode = StdioMode::Pipe;
    return launch;
}

std::string handles_seen_by_child() {
    auto child = platform::spawn(echo({"handles"}));
    EXPECT_TRUE(child);
    if (!child) return {};
    auto out = child.value().stdout_pipe().read_to_end();
    EXPECT_TRUE(child.value().wait());
    return out ? out.value() : std::string();
}

TEST(PosixSpawn, OtherChildrensPipesAreNotInherited) {
    // Whatever this test process itself inherited shows up in both counts;
    // the pipes of another running child must not.
    const std::string baseline = handles_seen_by_child();
    ASSERT_EQ(baseline.rfind("handles ", 0), 0u);
    auto other = platform::spawn(echo({"cat"}));
    ASSERT_TRUE(other);
    EXPECT_EQ(handles_seen_by_child(), baseline);
    other.value().stdin_pipe().close();
    EXPECT_TRUE(other.value().wait());
}

// Reads one line (without its line feed) from a child's standard output.
std::string read_line(platform::Pipe& pipe) {
    std::string line;
    char c = 0;
    while (true) {
        platform::Result<std::size_t> n = pipe.read(&c, 1);
        if (!n || n.value() == 0 || c == '\n') return line;
        line.push_back(c);
    }
}

TEST(PosixTempDir, IsTheOwnersAlone) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    struct stat info {};
    ASSERT_EQ(::stat(dir.value().path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(PosixTempDir, EndingSignalsRemoveLiveDirectoriesAndStillEndTheProcess) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        auto child = platform::spawn(echo({"tempdir"}));
        ASSERT_TRUE(child) << child.error().diagnostic();
        const std::string path = read_line(child.value().stdout_pipe());
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(platform::is_directory(path)) << path;
        ASSERT_TRUE(platform::write_file(platform::join_path(path, "inside.txt"), "x"));
        ASSERT_EQ(::kill(static_cast<pid_t>(child.value().native_handle()), signal_number), 0);
        auto status = child.value().wait();
        ASSERT_TRUE(status);
        // The signal's own ending, as without the cleanup.
        EXPECT_EQ(status.value().signal, signal_number);
        EXPECT_FALSE(platform::path_exists(path)) << path;
        if (platform::path_exists(path)) (void)platform::remove_tree(path);
    }
}

TEST(PosixFiles, WritesPastTheFileSizeLimitFailInsteadOfEndingTheProcess) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    const std::string folder = dir.value().path();
    const std::string big(64 * 1024, 'x');
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child: a 4 KiB limit, then every kind of file write the runner
        // does. Each must fail with an error; the signal must stay at its
        // default and unblocked afterwards.
        struct rlimit limit {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        int failures_seen = 0;
        if (!platform::write_file(platform::join_path(folder, "a"), big)) ++failures_seen;
        if (!platform::publish_file(platform::to_native_path(platform::join_path(folder, "b")), big)) ++failures_seen;
        auto log = platform::create_output_file(platform::join_path(folder, "c"));
        if (log && !log.value()->write_all(big)) ++failures_seen;
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        struct sigaction action {};
        ::sigaction(SIGXFSZ, nullptr, &action);
        const bool untouched = sigismember(&mask, SIGXFSZ) == 0 && action.sa_handler == SIG_DFL;
        ::_exit(failures_seen == 3 && untouched ? 0 : 20 + failures_seen);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The failed publish left no temporary file behind.
    auto entries = platform::list_directory(folder);
    ASSERT_TRUE(entries);
    for (const auto& entry : entries.value()) EXPECT_EQ(entry.name.find(".partial"), std::string::npos) << entry.name;
}

TEST(PosixSpawn, SignalDeathGives128PlusSignal) {
    platform::LaunchOptions launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "kill -TERM $$"};
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child) << child.error().diagnostic();
    auto status = child.value().wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value().signal, 15);
    EXPECT_EQ(status.value().code, 128u + 15u);
    EXPECT_FALSE(status.value().success());
}

// The disposition of SIGPIPE in this process, and whether the calling
// thread blocks it or has one pending.
struct SigpipeState {
    bool default_action = false;
    bool blocked = false;
    bool pending = false;
};

SigpipeState sigpipe_state() {
    SigpipeState state;
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0) {
        state.default_action = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    }
    sigset_t mask;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0) state.blocked = sigismember(&mask, SIGPIPE) == 1;
    sigset_t pending;
    if (::sigpending(&pending) == 0) state.pending = sigismember(&pending, SIGPIPE) == 1;
    return state;
}

// A write of ours to a pipe without a reader is a BrokenPipe error, and
// leaves no trace in the signal state: the process keeps the default
// disposition, so the programs a test starts get it too.
TEST(PosixSigpipe, OurWritesToAClosedPipeFailWithoutChangingTheSignalState) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    platform::Pipe writer(fds[1]);
    for (int round = 0; round < 2; ++round) {
        platform::Status wrote = writer.write_all("nobody reads this");
        ASSERT_FALSE(wrote.is_ok());
        EXPECT_EQ(wrote.error().kind, platform::ErrorKind::BrokenPipe);
        const SigpipeState after = sigpipe_state();
        EXPECT_TRUE(after.default_action);
        EXPECT_FALSE(after.blocked);
        EXPECT_FALSE(after.pending);
    }
    // The same through a file opened by path (a FIFO whose reader left).
    int fifo_fds[2];
    ASSERT_EQ(::pipe(fifo_fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fifo_fds[1]);
    ::close(fifo_fds[0]);
    platform::Status to_file = platform::write_file(path, "x");
    ::close(fifo_fds[1]);
    ASSERT_FALSE(to_file.is_ok());
    EXPECT_EQ(to_file.error().kind, platform::ErrorKind::BrokenPipe);
    EXPECT_TRUE(sigpipe_state().default_action);
}

// The same through standard output, whose bytes may wait in the C
// library's buffer: a write that fits there and the flush that sends it, and
// a write too large for the buffer, each to a pipe without a reader.
TEST(PosixSigpipe, StandardOutputToAClosedPipeFailsWithoutChangingTheSignalState) {
    const platform::Result<platform::ExitStatus> ended = platform::run_in_forked_child([] {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(10);
        ::close(fds[0]);
        ::close(fds[1]);
        int broken = 0;
        // (A line-buffered stream, from a terminal, fails on the write.)
        const platform::Status small = platform::write_stdout("a short line\n");
        const platform::Status small_flushed = small.is_ok() ? platform::flush_stdout() : small;
        if (small_flushed.is_ok() || small_flushed.error().kind != platform::ErrorKind::BrokenPipe) ::_exit(11);
        ++broken;
        const platform::Status big = platform::write_stdout(std::string(256 * 1024, 'x'));
        const platform::Status big_flushed = big.is_ok() ? platform::flush_stdout() : big;
        if (big_flushed.is_ok() || big_flushed.error().kind != platform::ErrorKind::BrokenPipe) ::_exit(12);
        ++broken;
        const SigpipeState after = sigpipe_state();
        ::_exit(broken == 2 && after.default_action && !after.blocked && !after.pending ? 0 : 13);
    });
    ASSERT_TRUE(ended.is_ok()) << ended.error().diagnostic();
    ASSERT_EQ(ended.value().signal, 0) << "ended by signal " << ended.value().signal;
    EXPECT_EQ(ended.value().code, 0u);
}

// Standard output into a pipe (fully buffered by the C library): a write
// with nothing buffered is out at once, with no flush; bytes printed through
// the C library before a write still come first.
TEST(PosixStdio, StandardOutputWritesKeepTheOrderOfBufferedPrints) {
    struct Case {
        const char* what;
        void (*body)(void*);
        const char* out;
    };
    const Case cases[] = {
        {"nothing buffered: out without a flush",
         [](void*) {
             (void)platform::write_stdout("x\n");
             ::_exit(0);  // C library buffers are lost here
         },
         "x\n"},
        {"printed bytes go first",
         [](void*) {
             std::printf("a");
             (void)platform::write_stdout("B\n");
             (void)platform::flush_stdout();
             (void)platform::write_stdout("C\n");
             std::printf("d");
             (void)platform::write_stdout("E\n");
             (void)platform::flush_stdout();
             ::_exit(0);
         },
         "aB\nC\ndE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::Result<platform::ForkedOutput> run = platform::run_in_forked_child_with_output(c.body, nullptr);
        ASSERT_TRUE(run.is_ok()) << run.error().diagnostic();
        EXPECT_EQ(run.value().out, c.out);
    }
}

// What a test sees: a shell started through std::system after the runner
// wrote can be ended by SIGPIPE, so a pipeline ends when its reader does.
TEST(PosixSigpipe, ProgramsStartedWithSystemGetTheDefaultDisposition) {
    ASSERT_TRUE(platform::write_stdout(""));
    ASSERT_TRUE(platform::flush_stdout());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    platform::Pipe writer(fds[1]);
    ASSERT_FALSE(writer.write_all("x").is_ok());
    // The inner shell signals itself: it ends by SIGPIPE (status 141 for the
    // outer shell) unless SIGPIPE is ignored, when it exits with 3.
    EXPECT_EQ(std::system("sh -c 'kill -PIPE $$; exit 3'; test $? -eq 141"), 0);
}

// Whether the calling thread blocks `signal_number`.
bool blocks(int signal_number) {
    sigset_t mask;
    return ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal_number) == 1;
}

// A hold blocks the write signals once for its length; writes made under it
// still fail with an error, leave nothing pending, and the mask is as before
// once it ends.
TEST(PosixWriteSignalHold, HeldWritesFailWithoutASignalAndTheMaskComesBack) {
    ASSERT_FALSE(platform::write_signals_blocked());
    {
        const platform::WriteSignalHold hold;
        if (!hold.holding()) GTEST_SKIP() << "threads cannot be started with a mask of their own here";
        EXPECT_TRUE(platform::write_signals_held());
        EXPECT_TRUE(blocks(SIGPIPE));
        EXPECT_TRUE(blocks(SIGXFSZ));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        platform::Pipe writer(fds[1]);
        for (int round = 0; round < 2; ++round) {
            const platform::Status wrote = writer.write_all("nobody reads this");
            ASSERT_FALSE(wrote.is_ok());
            EXPECT_EQ(wrote.error().kind, platform::ErrorKind::BrokenPipe);
            EXPECT_FALSE(sigpipe_state().pending) << round;
            EXPECT_TRUE(blocks(SIGPIPE)) << "a write under the hold must leave it in place";
        }
        int fifo_fds[2];
        ASSERT_EQ(::pipe(fifo_fds), 0);
        const std::string path = "/proc/self/fd/" + std::to_string(fifo_fds[1]);
        ::close(fifo_fds[0]);
        const platform::Status to_file = platform::write_file(path, "x");
        ::close(fifo_fds[1]);
        ASSERT_FALSE(to_file.is_ok());
        EXPECT_EQ(to_file.error().kind, platform::ErrorKind::BrokenPipe);
        EXPECT_FALSE(sigpipe_state().pending);
    }
    const SigpipeState after = sigpipe_state();
    EXPECT_TRUE(after.default_action);
    EXPECT_FALSE(after.blocked);
    EXPECT_FALSE(after.pending);
    EXPECT_FALSE(platform::write_signals_blocked());
    EXPECT_FALSE(platform::write_signals_held());
}

// The diverted standard output (the stream of a --recover worker) to a pipe
// without a reader: each write fails with BrokenPipe and takes off the
// SIGPIPE it raised, held or not, while a whole write looks at no pending
// signal at all.
TEST(PosixSigpipe, DivertedStandardOutputToAClosedPipeFailsWithoutChangingTheSignalState) {
    const platform::Result<platform::ExitStatus> ended = platform::run_in_forked_child([] {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(10);
        ::close(fds[1]);
        platform::Result<std::unique_ptr<platform::StdoutDiversion>> diversion = platform::divert_stdout_to_stderr();
        if (!diversion.is_ok()) ::_exit(11);
        // Read while the reader lives: whole writes.
        if (!diversion.value()->write_all("read\n").is_ok()) ::_exit(12);
        ::close(fds[0]);
        for (int held = 0; held < 2; ++held) {
            const platform::WriteSignalHold hold;
            if (held == 1 && !hold.holding()) break;
            for (int round = 0; round < 2; ++round) {
                const platform::Status wrote = diversion.value()->write_all("nobody reads this");
                if (wrote.is_ok() || wrote.error().kind != platform::ErrorKind::BrokenPipe) ::_exit(13);
                if (sigpipe_state().pending) ::_exit(14);
            }
        }
        const SigpipeState after = sigpipe_state();
        ::_exit(after.default_action && !after.blocked && !after.pending ? 0 : 15);
    });
    ASSERT_TRUE(ended.is_ok()) << ended.error().diagnostic();
    ASSERT_EQ(ended.value().signal, 0) << "ended by signal " << ended.value().signal;
    EXPECT_EQ(ended.value().code, 0u);
}

// Threads started by a holding thread begin with the mask it had before the
// hold (a block of the program's own included), however they are made, and
// the starter keeps its hold.
TEST(PosixWriteSignalHold, ThreadsStartedDuringAHoldDoNotInheritIt) {
    struct Seen {
        bool write_signals = true;
        bool own_block = false;
    };
    const auto look = [](Seen& seen) {
        seen.write_signals = platform::write_signals_blocked();
        seen.own_block = blocks(SIGUSR2);
    };
    struct Case {
        const char* how;
        std::function<void(Seen&)> start;
    };
    const Case cases[] = {
        {"platform::start_thread",
         [&look](Seen& seen) {
             auto thread = platform::start_thread(platform::default_thread_stack_size(), [&] { look(seen); });
             ASSERT_TRUE(thread);
             thread.value().join();
         }},
        {"std::thread", [&look](Seen& seen) { std::thread([&] { look(seen); }).join(); }},
        {"pthread_create with attributes of its own",
         [&look](Seen& seen) {
             pthread_attr_t attributes;
             ASSERT_EQ(::pthread_attr_init(&attributes), 0);
             ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 1024 * 1024), 0);
             std::pair<decltype(look)*, Seen*> arg{&look, &seen};
             pthread_t thread{};
             const int rc = ::pthread_create(
                 &thread, &attributes,
                 [](void* raw) -> void* {
                     auto* p = static_cast<std::pair<decltype(look)*, Seen*>*>(raw);
                     (*p->first)(*p->second);
                     return nullptr;
                 },
                 &arg);
             ::pthread_attr_destroy(&attributes);
             ASSERT_EQ(rc, 0);
             ::pthread_join(thread, nullptr);
         }},
    };
    // The program's own block, which the threads it starts inherit as ever.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &own, nullptr), 0);
    {
        const platform::WriteSignalHold hold;
        if (!hold.holding()) {
            (void)::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
            GTEST_SKIP() << "threads cannot be started with a mask of their own here";
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.how);
            Seen seen;
            c.start(seen);
            EXPECT_FALSE(seen.write_signals);
            EXPECT_TRUE(seen.own_block);
            EXPECT_TRUE(platform::write_signals_held());
            EXPECT_TRUE(blocks(SIGPIPE));
        }
    }
    EXPECT_TRUE(blocks(SIGUSR2));
    EXPECT_FALSE(platform::write_signals_blocked());
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &own, nullptr), 0);
}

// A pause lifts the hold for code of others and puts it back; a hold inside
// a hold changes nothing; a block the program made itself outlasts a hold.
TEST(PosixWriteSignalHold, PausesNestedHoldsAndTheProgramsOwnBlock) {
    {
        platform::WriteSignalHold outer;
        if (!outer.holding()) GTEST_SKIP() << "threads cannot be started with a mask of their own here";
        {
            const platform::WriteSignalHold inner;
            EXPECT_FALSE(inner.holding());
        }
        EXPECT_TRUE(platform::write_signals_held());
        EXPECT_TRUE(blocks(SIGPIPE));
        {
            const platform::WriteSignalHoldPause pause;
            EXPECT_FALSE(platform::write_signals_held());
            EXPECT_FALSE(platform::write_signals_blocked());
            // A write in the pause guards itself as without any hold.
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            ::close(fds[0]);
            platform::Pipe writer(fds[1]);
            EXPECT_FALSE(writer.write_all("x").is_ok());
            const SigpipeState during = sigpipe_state();
            EXPECT_FALSE(during.blocked);
            EXPECT_FALSE(during.pending);
        }
        EXPECT_TRUE(platform::write_signals_held());
        EXPECT_TRUE(blocks(SIGPIPE));
        EXPECT_TRUE(blocks(SIGXFSZ));
    }
    EXPECT_FALSE(platform::write_signals_blocked());

    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGPIPE);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &own, nullptr), 0);
    {
        const platform::WriteSignalHold hold;
        EXPECT_TRUE(hold.holding());
    }
    EXPECT_TRUE(blocks(SIGPIPE));
    EXPECT_FALSE(blocks(SIGXFSZ));
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &own, nullptr), 0);
}

TEST(PosixSpawn, ChildGetsDefaultSigpipeBackWhileWeIgnoreIt) {
    // A program may ignore SIGPIPE itself; a child writing to a pipe nobody
    // reads must still die of it, as programs expect.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    struct Restore {
        struct sigaction action;
        ~Restore() { (void)::sigaction(SIGPIPE, &action, nullptr); }
    } restore{before};
    platform::LaunchOptions launch = echo({});
    launch.program = "yes";  // writes forever, default signal handling
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child) << child.error().diagnostic();
    child.value().stdout_pipe().close();
    child.value().stderr_pipe().close();
    auto status = child.value().wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value().signal, 13);  // SIGPIPE
}

TEST(PosixSpawn, BareProgramNameIsSearchedOnPath) {
    // Both ways of starting a child: posix_spawnp searches PATH itself, the
    // start that ends with its parent searches it before forking.
    for (const bool end_with_parent : {false, true}) {
        SCOPED_TRACE(end_with_parent ? "ending with parent" : "plain");
        platform::LaunchOptions launch;
        launch.program = "sh";
        launch.args = {"-c", "exit 7"};
        launch.end_with_parent = end_with_parent;
        auto child = platform::spawn(launch);
        ASSERT_TRUE(child) << child.error().diagnostic();
        EXPECT_EQ(child.value().wait().value().code, 7u);

        launch.program = "no-such-program-on-any-path-7f3a";
        auto missing = platform::spawn(launch);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, platform::ErrorKind::NotFound);
    }
}

TEST(PosixSpawn, InvalidEnvironmentNameIsRejected) {
    platform::LaunchOptions launch = echo({"exit", "0"});
    launch.env = {{"BAD=NAME", "x"}};
    auto child = platform::spawn(launch);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, platform::ErrorKind::InvalidInput);
}

TEST(PosixEnv, InvalidUtf8ValueCountsAsUnsetButIsPassedOn) {
    platform::set_env("PLATFORM_BAD_UTF8", "\xFF\xFE");
    EXPECT_TRUE(platform::env_is_set("PLATFORM_BAD_UTF8"));
    EXPECT_FALSE(platform::get_env("PLATFORM_BAD_UTF8"));
    platform::unset_env("PLATFORM_BAD_UTF8");
}

// Runs `body` with descriptor 0 replaced by `fd` (-1: closed), and puts the
// real standard input back afterwards.
void with_stdin(int fd, const std::function<void()>& body) {
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    if (fd < 0) {
        ::close(STDIN_FILENO);
    } else {
        ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    }
    body();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

TEST(PosixStdin, ClosedStandardInputIsTheEndOfInput) {
    with_stdin(-1, [] {
        auto read = platform::read_stdin_up_to(100);
        ASSERT_TRUE(read) << read.error().diagnostic();
        EXPECT_EQ(read.value(), "");
        EXPECT_EQ(platform::read_stdin_to_end().value(), "");
    });
}

TEST(PosixStdin, ReadingStopsAtTheLimit) {
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    with_stdin(zero, [] {
        auto read = platform::read_stdin_up_to((1u << 20) + 1);
        ASSERT_TRUE(read) << read.error().diagnostic();
        EXPECT_EQ(read.value().size(), (1u << 20) + 1);
    });
    ::close(zero);
}

// A FIFO nobody writes to would block an ordinary open for ever.
TEST(PosixFiles, OpenRegularFileRefusesFifosAndDevicesWithoutBlocking) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    const std::string fifo = platform::join_path(dir.value().path(), "fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        auto opened = platform::open_regular_file(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().kind, platform::ErrorKind::InvalidInput) << path;
        EXPECT_EQ(opened.error().message, "not a regular file") << path;
    }
}

TEST(PosixEnv, NativeValueKeepsBytesThatAreNotUtf8) {
    platform::set_env("PLATFORM_BAD_UTF8_NATIVE", "/t/pelk-\xFF");
    const std::optional<std::filesystem::path> value = platform::get_env_native("PLATFORM_BAD_UTF8_NATIVE");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->native(), "/t/pelk-\xFF");
    EXPECT_EQ(platform::native_path_text(*value), "/t/pelk-\xFF");
    platform::unset_env("PLATFORM_BAD_UTF8_NATIVE");
}

TEST(PosixTempDir, BackslashAtTheEndOfTmpdirIsPartOfTheName) {
    auto outer = platform::TempDir::create();
    ASSERT_TRUE(outer);
    const std::string dir = platform::join_path(outer.value().path(), "tmp\\");
    ASSERT_TRUE(platform::create_dir_all(dir));
    const std::optional<std::string> saved = platform::get_env("TMPDIR");
    platform::set_env("TMPDIR", dir);
    const std::string temp = platform::temp_dir();
    auto inner = platform::TempDir::create();
    if (saved) {
        platform::set_env("TMPDIR", *saved);
    } else {
        platform::unset_env("TMPDIR");
    }
    EXPECT_EQ(temp, dir);
    ASSERT_TRUE(inner) << inner.error().diagnostic();
    EXPECT_EQ(inner.value().path().rfind(dir + "/", 0), 0u) << inner.value().path();
}

TEST(PosixErrors, ErrnoKinds) {
    const std::pair<int, platform::ErrorKind> table[] = {
        {ENOENT, platform::ErrorKind::NotFound},       {EACCES, platform::ErrorKind::PermissionDenied},
        {EPERM, platform::ErrorKind::PermissionDenied}, {EEXIST, platform::ErrorKind::AlreadyExists},
        {EAGAIN, platform::ErrorKind::WouldBlock},     {EADDRINUSE, platform::ErrorKind::AddrInUse},
        {EPIPE, platform::ErrorKind::BrokenPipe},      {EINVAL, platform::ErrorKind::InvalidInput},
        {ENOSPC, platform::ErrorKind::StorageFull},    {EDQUOT, platform::ErrorKind::StorageFull},
        {EINTR, platform::ErrorKind::Interrupted},     {ENOSYS, platform::ErrorKind::Unsupported},
        {EIO, platform::ErrorKind::Other},
    };
    for (const auto& [code, kind] : table) {
        const platform::Error e = platform::Error::from_os(code);
        EXPECT_EQ(e.kind, kind) << code;
        EXPECT_EQ(e.os_code, code);
    }
    EXPECT_EQ(platform::Error::from_os(ENOENT).diagnostic(), "No such file or directory (os error 2, kind NotFound)");
}

TEST(PosixProcess, ArgumentsAndExecutable) {
    auto args = platform::process_arguments();
    ASSERT_TRUE(args);
    ASSERT_FALSE(args.value().empty());
    auto exe = platform::current_exe_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe.value().front(), '/');
    EXPECT_NE(exe.value().find("platform_posix_test"), std::string::npos);
    EXPECT_NE(args.value()[0].find("platform_posix_test"), std::string::npos);
}

TEST(PosixProcess, ThreadIdsAndNames) {
    const std::uint64_t main_id = platform::current_thread_id();
    std::uint64_t other_id = 0;
    std::thread t([&] {
        other_id = platform::current_thread_id();
        // Longer than the kernel keeps; must not fail or crash.
        platform::set_os_thread_name("a very long thread name \xC3\xBC\xC3\xBC\xC3\xBC");
    });
    t.join();
    EXPECT_NE(main_id, 0u);
    EXPECT_NE(other_id, 0u);
    EXPECT_NE(main_id, other_id);
    ASSERT_TRUE(platform::available_parallelism());
    EXPECT_GE(*platform::available_parallelism(), 1u);
}

TEST(PosixProcess, BacktraceShortIsBounded) {
    const std::string full = platform::capture_backtrace(true);
    const std::string brief = platform::capture_backtrace(false);
    EXPECT_FALSE(full.empty());
    EXPECT_FALSE(brief.empty());
    EXPECT_EQ(full.back(), '\n');
    // Twelve frames at most (a frame may take a second line for its file
    // and line).
    std::size_t frames = 0;
    for (std::size_t at = brief.find("\n  "); at != std::string::npos; at = brief.find("\n  ", at + 1)) {
        if (brief.compare(at + 3, 1, " ") != 0) ++frames;
    }
    if (brief.rfind("  0: ", 0) == 0) ++frames;
    EXPECT_LE(frames, 12u) << brief;
}

}  // namespace
