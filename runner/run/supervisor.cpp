#include "run/supervisor.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>
#include <variant>

#include "cli/joined.hpp"
#include "platform/crash_report.hpp"
#include "platform/platform.hpp"
#include "platform/write_signals.hpp"
#include "run/channel.hpp"
#include "run/run_list.hpp"
#include "run/subprocess.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// How long the parent lets a worker's frames gather between reads
// (ReadPacing): untimed, and when a test of the worker has a time limit
// (a result that arrives late must not pass for a timeout).
constexpr std::chrono::milliseconds kGatherPause{4};
constexpr std::chrono::milliseconds kTimedGatherPause{1};

void erase_name(std::vector<std::string>& names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads a worker's stream to its end so the worker can be waited for.
void drain(WorkerHandle& worker) {
    while (true) {
        std::optional<WorkerMessage> message = worker.next(std::nullopt);
        if (!message || message->ended) break;
    }
}

// Ends a worker and reads what is left of its stream.
void kill_and_drain(WorkerHandle& worker) {
    worker.kill();
    drain(worker);
}

// What the parent knows of each selected test.
struct Known {
    TestNumber id = 0;
    TestDescriptor descriptor;
    std::optional<Duration> limit;
    bool announced = false;
    bool reported = false;
    // Set when the test starts in a round, if it has a limit: the moment
    // it times out.
    std::optional<Clock::time_point> deadline;
};

std::optional<Duration> limit_of(const RunOptions& options, const TestDescriptor& descriptor) {
    if (descriptor.timeout_seconds && *descriptor.timeout_seconds > 0) {
        return Duration::from_nanos(static_cast<std::uint64_t>(*descriptor.timeout_seconds * 1e9));
    }
    return options.timeout;
}

class Supervisor {
public:
    Supervisor(const RunOptions& options, const EmitFn& emit, const SupervisorSettings& settings)
        : options_(options), emit_(emit), settings_(settings) {}

    IoStatus execute(std::vector<TestCase> tests);

private:
    Clock::time_point now() const { return settings_.now ? settings_.now() : Clock::now(); }

    IoResult<std::unique_ptr<WorkerHandle>> start(const WorkerLaunch& launch) const {
        return settings_.start_worker ? settings_.start_worker(launch) : start_worker_process(launch);
    }

    // The record of the test named `name`; null for a name the run does
    // not know. The records are in the book's order.
    Known* find(const std::string& name) {
        const std::size_t place = book_->place(name);
        return place < known_.size() ? &known_[place] : nullptr;
    }

    IoStatus report(const std::string& name, TestOutcome outcome, std::optional<Duration> time, std::string output,
                    std::vector<TestAttempt> attempts = {});
    IoStatus announce(Known& known);
    IoStatus fail_blamed(const std::string& name, const std::string& message, FailureCause cause,
                         std::string output = {});
    // Runs one worker round. Returns true when the run must stop (fail-fast).
    IoResult<bool> round();

    const RunOptions& options_;
    const EmitFn& emit_;
    const SupervisorSettings& settings_;
    std::vector<Known> known_;
    std::optional<RecoveryBook> book_;
    bool stop_ = false;
};

IoStatus Supervisor::report(const std::string& name, TestOutcome outcome, std::optional<Duration> time,
                            std::string output, std::vector<TestAttempt> attempts) {
    Known* found = find(name);
    if (found == nullptr || found->reported) return IoStatus::ok();
    Known& known = *found;
    known.reported = true;
    if (!known.announced) RUNNER_TRY(announce(known));
    if (options_.fail_fast && outcome.is_failure()) stop_ = true;
    // A test is reported once: its descriptor moves into the event.
    FinishedTest finished{known.id, std::move(known.descriptor), std::move(outcome),
                          time,     std::move(output),           std::move(attempts)};
    return emit_(TestFinished{std::move(finished)});
}

IoStatus Supervisor::announce(Known& known) {
    known.announced = true;
    // The descriptor goes into the event and comes back out of it: moved
    // twice rather than copied.
    RunEvent start = TestStart{std::move(known.descriptor)};
    const IoStatus status = emit_(start);
    known.descriptor = std::move(std::get<TestStart>(start).descriptor);
    return status;
}

IoStatus Supervisor::fail_blamed(const std::string& name, const std::string& message, FailureCause cause,
                                 std::string output) {
    TestOutcome outcome = TestOutcome::failed_message(message);
    outcome.cause = cause;
    return report(name, std::move(outcome), std::nullopt, std::move(output));
}

IoResult<bool> Supervisor::round() {
    RecoveryBook& book = *book_;
    RecoveryBook::Batch batch = book.next_batch();
    WorkerLaunch launch;
    launch.names = std::move(batch.names);
    if (batch.alone) launch.threads = 1;
    launch.timed = std::any_of(launch.names.begin(), launch.names.end(),
                               [&](const std::string& name) { return find(name)->limit.has_value(); });
    IoResult<std::unique_ptr<WorkerHandle>> started = start(launch);
    if (!started.is_ok()) {
        // No worker, no way to run these tests: each fails with the reason.
        const std::string message = joined({"could not start a worker process: ", started.error().diagnostic()});
        for (const std::string& name : launch.names) {
            book.started(name);
            (void)book.finished(name);
            RUNNER_TRY(fail_blamed(name, message, FailureCause::Crash));
        }
        return stop_;
    }
    std::unique_ptr<WorkerHandle> worker = std::move(started).value();
    // The crash record's test and what it had captured when it crashed.
    std::optional<std::string> crashed;
    std::string crash_output;
    // What a worker running a single test streamed of its output ("P").
    std::string streamed_output;

    while (true) {
        std::optional<std::chrono::nanoseconds> wait;
        std::string earliest;
        for (const std::string& name : book.running()) {
            const Known* known = find(name);
            if (known == nullptr || !known->deadline) continue;
            const auto left = std::max<Clock::duration>(*known->deadline - now(), Clock::duration::zero());
            const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
            if (!wait || left_ns < *wait) {
                wait = left_ns;
                earliest = name;
            }
        }
        std::optional<WorkerMessage> message = worker->next(wait);
        if (!message) {
            // A test passed its limit: end the worker, fail the test, run the
            // others again.
            kill_and_drain(*worker);
            (void)worker->ending();
            (void)book.timed_out(earliest);
            RUNNER_TRY(fail_blamed(earliest, timeout_message(*find(earliest)->limit), FailureCause::Timeout,
                                   std::move(streamed_output)));
            return stop_;
        }
        if (message->ended) break;
        const StreamFrame& frame = message->frame;
        if (frame.tag == 'S') {
            Known* known = find(frame.payload);
            if (known == nullptr) continue;
            book.started(frame.payload);
            if (known->limit) known->deadline = now() + to_nanoseconds(*known->limit);
            if (!known->announced) RUNNER_TRY(announce(*known));
        } else if (frame.tag == 'F') {
            std::optional<StreamedResult> result = decode_finished(frame.payload);
            if (!result) {
                kill_and_drain(*worker);
                break;
            }
            // A finished test is settled: it never runs again, so its
            // deadline is never looked at again.
            if (!book.finished(result->name)) continue;
            // Workers always measure; a run that neither shows nor files
            // times carries none, as without --recover.
            if (!options_.measure_times && !options_.time_limits) result->exec_time.reset();
            RUNNER_TRY(report(result->name, std::move(result->outcome), result->exec_time,
                              std::move(result->stdout_bytes), std::move(result->failed_attempts)));
            if (stop_) {
                kill_and_drain(*worker);
                return true;
            }
        } else if (frame.tag == 'T') {
            std::optional<StreamedLongRunning> warning = decode_long_running(frame.payload);
            if (!warning) continue;
            const Known* known = find(warning->name);
            if (known != nullptr && !known->reported) {
                RUNNER_TRY(emit_(TestTimeout{known->descriptor, warning->limit}));
            }
        } else if (frame.tag == 'C') {
            book.crash_record(frame.payload);
            crashed = frame.payload;
        } else if (frame.tag == 'O') {
            crash_output = frame.payload;
        } else if (frame.tag == 'P') {
            streamed_output.append(frame.payload);
        }
    }

    const std::string ending = worker->ending();
    const RecoveryBook::Verdict verdict = book.worker_ended();
    if (verdict.blamed) {
        // The crash record's copy, else what the worker streamed as the test
        // ran (it ran alone: a death that left no record).
        std::string output =
            crashed == verdict.blamed && !crash_output.empty() ? std::move(crash_output) : std::move(streamed_output);
        RUNNER_TRY(fail_blamed(*verdict.blamed, joined({"crashed: ", ending}), FailureCause::Crash, std::move(output)));
    }
    return stop_;
}

IoStatus Supervisor::execute(std::vector<TestCase> tests) {
    // The same selection, numbering and order as the engine's.
    RunList list;
    RUNNER_TRY(list_run(options_, std::move(tests), emit_, list));
    std::vector<std::string> order;
    order.reserve(list.tests.size() + list.benches.size());
    known_.reserve(list.tests.size() + list.benches.size());
    // The records go in the book's order (a name given twice is known by
    // its first test, in the book as here).
    const auto add = [&](TestNumber id, TestCase& test) {
        order.emplace_back(test.descriptor.name.text());
        const std::optional<Duration> limit = limit_of(options_, test.descriptor);
        known_.push_back(Known{id, std::move(test.descriptor), limit, false, false, std::nullopt});
    };
    for (std::size_t i = 0; i < list.tests.size(); ++i) add(list.ids[i], list.tests[i]);
    // Benchmarks run only in benchmark mode, after the tests, as the engine
    // runs them.
    if (options_.bench) {
        for (auto& [id, test] : list.benches) add(id, test);
    }
    book_.emplace(std::move(order));
    // This thread writes the report lines of every test: like the engine's,
    // it keeps the write signals blocked for the run instead of blocking
    // and unblocking them around each write. Workers start with no signal
    // blocked whatever this thread holds (spawn sets their mask), and the
    // reader thread starts without the hold (start_thread).
    const platform::WriteSignalHold hold;
    while (!book_->done()) {
        IoResult<bool> stopped = round();
        if (!stopped.is_ok()) return stopped.error();
        if (stopped.value()) return IoStatus::ok();
    }
    return IoStatus::ok();
}

// ---------------------------------------------------------------------------
// The worker process
// ---------------------------------------------------------------------------

// A worker process and its stream. Untimed, the stream is read on the
// caller's thread as next() needs it; timed, a reader thread reads it into
// a channel, which next() waits on with its limit.
class ProcessWorker final : public WorkerHandle {
public:
    ProcessWorker(platform::Child child,
                  std::pair<Channel<WorkerMessage>::Sender, Channel<WorkerMessage>::Receiver> channel,
                  ReadPacing pacing)
        : child_(std::move(child)),
          sender_(std::move(channel.first)),
          receiver_(std::move(channel.second)),
          pacing_(pacing) {}
    ~ProcessWorker() override {
        if (!ended_) {
            kill();
            while (!ended_) (void)next(std::nullopt);
        }
        reader_.join();
    }

    bool start_reader() {
        threaded_ = true;
        platform::Pipe* pipe = &child_.stdout_pipe();
        Channel<WorkerMessage>::Sender sender = sender_;
        platform::Result<platform::Thread> thread =
            platform::start_thread(256 * 1024, [pipe, sender = std::move(sender), pacing = pacing_]() mutable {
                FrameDecoder decoder;
                std::deque<StreamFrame> frames;
                bool more = true;
                while (more) {
                    more = read_frames(*pipe, decoder, pacing, frames);
                    for (StreamFrame& frame : frames) (void)sender.send(WorkerMessage{false, std::move(frame)});
                    frames.clear();
                }
                (void)sender.send(WorkerMessage{true, {}});
            });
        if (!thread.is_ok()) return false;
        reader_ = std::move(thread).value();
        return true;
    }

    std::optional<WorkerMessage> next(std::optional<std::chrono::nanoseconds> limit) override {
        if (ended_) return WorkerMessage{true, {}};
        std::optional<WorkerMessage> message;
        if (!threaded_) {
            while (ready_.empty() && !stream_ended_) {
                stream_ended_ = !read_frames(child_.stdout_pipe(), decoder_, pacing_, ready_);
            }
            if (ready_.empty()) {
                message = WorkerMessage{true, {}};
            } else {
                message = WorkerMessage{false, std::move(ready_.front())};
                ready_.pop_front();
            }
        } else if (limit) {
            message = receiver_.recv_timeout(*limit);
        } else {
            message = receiver_.recv();
        }
        if (message && message->ended) ended_ = true;
        return message;
    }

    void kill() override { (void)platform::kill_child(child_); }

    std::string ending() override {
        reader_.join();
        platform::Result<platform::ExitStatus> status = child_.wait();
        if (!status.is_ok()) return joined({"could not learn how the worker ended: ", status.error().diagnostic()});
        return describe_worker_ending(status.value().code, status.value().signal);
    }

private:
    // Waits as `pacing` says, reads once and appends every whole frame to
    // `frames`; false at the end of the stream, on a read error or when the
    // stream is malformed.
    static bool read_frames(platform::Pipe& pipe, FrameDecoder& decoder, ReadPacing& pacing,
                            std::deque<StreamFrame>& frames) {
        const std::chrono::nanoseconds pause = pacing.pause();
        if (pause > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(pause);
        char buffer[64 * 1024];
        platform::Result<std::size_t> read = pipe.read(buffer, sizeof buffer);
        if (!read.is_ok() || read.value() == 0) return false;
        decoder.feed(std::string_view(buffer, read.value()));
        std::size_t results = 0;
        while (std::optional<StreamFrame> frame = decoder.next()) {
            if (frame->tag == 'F') ++results;
            frames.push_back(std::move(*frame));
        }
        pacing.after_read(read.value(), results);
        return !decoder.malformed();
    }

    platform::Child child_;
    Channel<WorkerMessage>::Sender sender_;
    Channel<WorkerMessage>::Receiver receiver_;
    platform::Thread reader_;
    bool threaded_ = false;
    FrameDecoder decoder_;
    ReadPacing pacing_;
    std::deque<StreamFrame> ready_;
    bool stream_ended_ = false;
    bool ended_ = false;
};

}  // namespace

RecoveryBook::RecoveryBook(std::vector<std::string> order) : order_(std::move(order)), settled_(order_.size(), false) {
    // The views point into order_, which never changes from here on.
    index_.reserve(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) index_.emplace(order_[i], i);
}

std::size_t RecoveryBook::place(const std::string& name) const {
    const auto it = index_.find(name);
    return it != index_.end() ? it->second : order_.size();
}

bool RecoveryBook::done() const { return settled_count_ >= order_.size(); }

bool RecoveryBook::is_settled(const std::string& name) const {
    const auto it = index_.find(name);
    return it != index_.end() && settled_[it->second];
}

RecoveryBook::Batch RecoveryBook::next_batch() {
    running_.clear();
    crash_record_.reset();
    first_of_batch_.reset();
    started_any_ = false;
    Batch batch;
    if (!suspects_.empty()) {
        batch.names.push_back(suspects_.front());
        suspects_.erase(suspects_.begin());
        batch.alone = true;
    } else {
        batch.names.reserve(order_.size() - settled_count_);
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (!settled_[i]) batch.names.push_back(order_[i]);
        }
    }
    if (!batch.names.empty()) first_of_batch_ = batch.names.front();
    return batch;
}

void RecoveryBook::started(const std::string& name) {
    started_any_ = true;
    if (!is_settled(name) && !contains(running_, name)) running_.push_back(name);
}

bool RecoveryBook::finished(const std::string& name) {
    if (!contains(running_, name)) return false;
    erase_name(running_, name);
    settle(name);
    return true;
}

void RecoveryBook::crash_record(const std::string& name) { crash_record_ = name; }

void RecoveryBook::settle(const std::string& name) {
    const auto it = index_.find(name);
    if (it != index_.end() && !settled_[it->second]) {
        settled_[it->second] = true;
        ++settled_count_;
    }
    erase_name(suspects_, name);
}

RecoveryBook::Verdict RecoveryBook::worker_ended() {
    Verdict verdict;
    if (crash_record_ && contains(running_, *crash_record_)) {
        verdict.blamed = *crash_record_;
    } else if (running_.size() == 1) {
        verdict.blamed = running_.front();
    } else if (running_.size() > 1) {
        verdict.suspects = running_;
        for (const std::string& name : running_) {
            if (!contains(suspects_, name)) suspects_.push_back(name);
        }
    } else if (!started_any_ && first_of_batch_) {
        verdict.blamed = *first_of_batch_;
    }
    if (verdict.blamed) settle(*verdict.blamed);
    running_.clear();
    return verdict;
}

RecoveryBook::Verdict RecoveryBook::timed_out(const std::string& name) {
    Verdict verdict;
    verdict.blamed = name;
    settle(name);
    running_.clear();
    return verdict;
}

ReadPacing::ReadPacing(std::size_t results, std::chrono::nanoseconds pause) : results_left_(results), pause_(pause) {}

void ReadPacing::after_read(std::size_t bytes, std::size_t results) {
    results_left_ -= std::min(results, results_left_);
    large_read_ = bytes >= kLargeRead;
    read_once_ = true;
}

std::chrono::nanoseconds ReadPacing::pause() const {
    if (results_left_ == 0 || large_read_ || !read_once_) return std::chrono::nanoseconds::zero();
    return pause_;
}

std::string timeout_message(Duration limit) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %.2fs", limit.as_secs_f64());
    return text;
}

std::string describe_worker_ending(std::uint32_t code, int signal) {
    if (signal != 0) return platform::describe_signal(signal);
    if (code >= 0xC0000000u) return platform::describe_exception_code(code);
    return joined({"exited with status ", DecimalDigits(code)});
}

IoStatus execute_supervised(const RunOptions& options, std::vector<TestCase> tests, const EmitFn& emit,
                            const SupervisorSettings& settings) {
    Supervisor supervisor(options, emit, settings);
    return supervisor.execute(std::move(tests));
}

IoResult<std::unique_ptr<WorkerHandle>> start_worker_process(const WorkerLaunch& launch) {
    const ChildProgram& program = default_child_program();
    IoResult<std::vector<std::string>> arguments = platform::process_arguments();
    if (!arguments.is_ok()) return arguments.error();
    platform::LaunchOptions options;
    options.program = program.path;
    options.args.assign(arguments.value().begin() + (arguments.value().empty() ? 0 : 1), arguments.value().end());
    options.env.emplace_back(kRecoverWorkerVariable, launch.threads ? std::string(DecimalDigits(*launch.threads)) : std::string());
    options.stdin_mode = platform::StdioMode::Pipe;
    options.stdout_mode = platform::StdioMode::Pipe;
    options.stderr_mode = platform::StdioMode::Inherit;
    options.end_with_parent = true;
    IoResult<platform::Child> spawned = platform::spawn(options);
    if (!spawned.is_ok()) return spawned.error();

    std::string names;
    for (const std::string& name : launch.names) names.append(encode_frame('N', name));
    platform::Child child = std::move(spawned).value();
    // The worker reads all its names before it writes anything, so this
    // cannot block for good; a worker that died early makes it fail, which
    // its stream's end reports.
    (void)child.stdin_pipe().write_all(names);
    child.stdin_pipe().close();

    const ReadPacing pacing(launch.names.size(), launch.timed ? kTimedGatherPause : kGatherPause);
    auto worker = std::make_unique<ProcessWorker>(std::move(child), Channel<WorkerMessage>::make(), pacing);
    if (launch.timed && !worker->start_reader()) {
        return platform::Error::custom(platform::ErrorKind::Other, "could not start a thread to read the worker");
    }
    return std::unique_ptr<WorkerHandle>(std::move(worker));
}

}  // namespace runner
