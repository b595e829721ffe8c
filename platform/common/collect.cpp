// Running a child to its end with its standard streams served at once.
// Portable: only the Pipe and Child operations of the two implementations
// and standard threads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/internal.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

// A thread made before the child is started, working on one of the child's
// pipe ends once it is handed over: `work(context, pipe)`. It is handed a
// closed pipe when there is no child, and is always joined before it goes
// away.
class PipeWorker {
public:
    using Work = void (*)(void* context, Pipe& pipe);

    PipeWorker(Work work, void* context)
        : thread_([this, work, context] {
              Pipe pipe = take();
              work(context, pipe);
          }) {}
    PipeWorker(const PipeWorker&) = delete;
    PipeWorker& operator=(const PipeWorker&) = delete;
    ~PipeWorker() { finish(); }

    // Gives the thread its pipe (only the first call counts).
    void hand(Pipe pipe) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (handed_) return;
            handed_ = true;
            pipe_ = std::move(pipe);
        }
        ready_.notify_one();
    }
    // Lets the thread end (with a closed pipe if it has none) and joins it.
    void finish() {
        hand(Pipe{});
        if (thread_.joinable()) thread_.join();
    }

private:
    Pipe take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return handed_; });
        return std::move(pipe_);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    bool handed_ = false;
    Pipe pipe_;
    std::thread thread_;  // last: it starts once the members above exist
};

// What a reader of an output stream fills, and when it stops.
struct Drain {
    std::string* bytes;
    detail::ReadStop* stop;
};

void drain_pipe(void* context, Pipe& pipe) {
    const Drain& drain = *static_cast<const Drain*>(context);
    *drain.bytes = detail::drain_until_stopped(pipe, *drain.stop);
}

void write_pipe(void* context, Pipe& pipe) {
    (void)pipe.write_all(*static_cast<const std::string_view*>(context));
    pipe.close();
}

// A watchdog for a child with a time limit: it ends the child (and its
// descendants) once the limit has passed, politely first, then forcibly
// after the grace, unless told before that the child has ended. It runs on
// a PipeWorker (with no pipe), so that the watchdog's thread and the
// readers' are one kind of thread.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool* timed_out;
    std::intptr_t handle;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::nanoseconds grace;
};

void watch_child(void* context, Pipe&) {
    Watch& watch = *static_cast<Watch*>(context);
    std::unique_lock<std::mutex> lock(watch.mutex);
    if (watch.changed.wait_until(lock, watch.deadline, [&] { return watch.ended; })) return;
    *watch.timed_out = true;
    detail::ask_child_group_to_stop(watch.handle);
    if (watch.changed.wait_for(lock, watch.grace, [&] { return watch.ended; })) return;
    detail::force_child_group_to_stop(watch.handle);
}

Error thread_error(const std::system_error& e) {
    const bool would_block = e.code() == std::errc::resource_unavailable_try_again;
    return Error::custom(would_block ? ErrorKind::WouldBlock : ErrorKind::Other,
                         std::string("cannot start a stream thread: ") + e.what());
}

}  // namespace

Result<Collected> run_collect(const LaunchOptions& launch, std::string_view stdin_bytes) {
    if (!stdin_bytes.empty() && launch.stdin_mode != StdioMode::Pipe) {
        return Error::custom(ErrorKind::InvalidInput, "bytes for standard input need a piped standard input");
    }
    Collected collected;
    // Both output streams are read on threads of their own while this
    // thread waits for the child. Once it has ended, its output is all in
    // the pipes: the readers take that and stop, even when a process the
    // child left behind still holds the pipes open.
    detail::ReadStop child_ended;
    // Declared after `collected` and `child_ended`, so they are joined
    // before those go away.
    Drain stdout_drain{&collected.stdout_bytes, &child_ended};
    Drain stderr_drain{&collected.stderr_bytes, &child_ended};
    std::optional<PipeWorker> writer;
    std::optional<PipeWorker> stdout_reader;
    std::optional<PipeWorker> stderr_reader;
    try {
        if (launch.stdin_mode == StdioMode::Pipe && !stdin_bytes.empty()) writer.emplace(write_pipe, &stdin_bytes);
        if (launch.stdout_mode == StdioMode::Pipe) stdout_reader.emplace(drain_pipe, &stdout_drain);
        if (launch.stderr_mode == StdioMode::Pipe) stderr_reader.emplace(drain_pipe, &stderr_drain);
    } catch (const std::system_error& e) {
        return thread_error(e);
    }

    Result<Child> spawned = spawn(launch);
    if (!spawned.is_ok()) return spawned.error();
    Child& child = spawned.value();
    if (writer) {
        writer->hand(std::move(child.stdin_pipe()));
    } else {
        child.stdin_pipe().close();
    }
    if (stdout_reader) stdout_reader->hand(std::move(child.stdout_pipe()));
    if (stderr_reader) stderr_reader->hand(std::move(child.stderr_pipe()));
    // A time limit: a watchdog (above) watches the child.
    Watch watch;
    std::optional<PipeWorker> watchdog;
    if (launch.time_limit) {
        watch.timed_out = &collected.timed_out;
        watch.handle = child.native_handle();
        watch.deadline = std::chrono::steady_clock::now() + *launch.time_limit;
        watch.grace = launch.stop_grace;
        try {
            watchdog.emplace(watch_child, &watch);
            watchdog->hand(Pipe{});
        } catch (const std::system_error&) {
            // No watchdog could be made: end the child at once rather than
            // let it run without a limit.
            collected.timed_out = true;
            detail::force_child_group_to_stop(watch.handle);
        }
    }
    collected.status = child.wait();
    if (watchdog) {
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.ended = true;
        }
        watch.changed.notify_all();
        watchdog->finish();
    }
    child_ended.stop();
    if (stdout_reader) stdout_reader->finish();
    if (stderr_reader) stderr_reader->finish();
    if (writer) writer->finish();
    return collected;
}

}  // namespace platform
