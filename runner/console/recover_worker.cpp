#include "console/recover_worker.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <variant>

#include "cli/cli.hpp"
#include "cli/concurrency.hpp"
#include "cli/joined.hpp"
#include "console/console.hpp"
#include "platform/crash_report.hpp"
#include "platform/platform.hpp"
#include "run/capture.hpp"
#include "run/engine.hpp"
#include "run/hooks.hpp"
#include "run/recover_stream.hpp"
#include "run/recover_writer.hpp"
#include "run/running_tests.hpp"
#include "run/supervisor.hpp"
#include "run/thread.hpp"

namespace runner {

namespace {

constexpr int kWorkerFailureStatus = 101;

// The stream the capture mirror writes to, while the run lasts. The lock
// keeps a helper thread a test left behind from writing to it as it goes
// away; it is never destroyed, as such threads may print until the end.
std::mutex& mirror_lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
WorkerStreamWriter* g_mirror_writer = nullptr;

void mirror_to_stream(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(mirror_lock());
    if (g_mirror_writer != nullptr) (void)g_mirror_writer->output(bytes);
}

void set_mirror_writer(WorkerStreamWriter* writer) {
    std::lock_guard<std::mutex> guard(mirror_lock());
    g_mirror_writer = writer;
}

void write_error(std::string_view text) {
    std::lock_guard<std::recursive_mutex> guard(stderr_lock());
    (void)platform::write_stderr(text);
    (void)platform::flush_stderr();
}

// "error: a worker process could not {what}: {error}" on standard error;
// the worker's failure status.
int worker_failed(std::string_view what, const IoError& error) {
    write_error(joined({"error: a worker process could not ", what, ": ", error.diagnostic(), "\n"}));
    return kWorkerFailureStatus;
}

// The name of the test an element of a table of test pointers points at.
std::string_view listed_test_name(const void* element) {
    return (*static_cast<TestCase* const*>(element))->descriptor.name.text();
}

// The tests named in `names`, in that order; names the suite does not have
// are left out.
std::vector<TestCase> tests_in_order(std::vector<TestCase> tests, const std::vector<std::string>& names) {
    // The tests by name through the C library's sort and binary search:
    // no hash table of our own is compiled for this one look-up per test.
    // (Test names are unique.) The C library may not be handed a null
    // array, which an empty vector's data() is.
    if (tests.empty()) return {};
    std::vector<TestCase*> by_name;
    by_name.reserve(tests.size());
    for (TestCase& test : tests) by_name.push_back(&test);
    std::qsort(by_name.data(), by_name.size(), sizeof(TestCase*), [](const void* left, const void* right) {
        return listed_test_name(left).compare(listed_test_name(right));
    });
    std::vector<TestCase> ordered;
    ordered.reserve(names.size());
    for (const std::string& name : names) {
        void* found = std::bsearch(
            &name, by_name.data(), by_name.size(), sizeof(TestCase*), [](const void* key, const void* element) {
                return std::string_view(*static_cast<const std::string*>(key)).compare(listed_test_name(element));
            });
        if (found != nullptr) ordered.push_back(std::move(**static_cast<TestCase**>(found)));
    }
    return ordered;
}

// The parent has selected and ordered the tests already: the worker runs
// them as they come, with everything else of the command line.
void neutralise_selection(RunOptions& options) {
    options.filters.clear();
    options.skip.clear();
    options.exact = false;
    options.exclude_expected_failures = false;
    if (options.ignored_mode == IgnoredMode::OnlyIgnored) options.ignored_mode = IgnoredMode::IncludeIgnored;
    options.shard.reset();
    options.shuffle = false;
    options.shuffle_seed.reset();
    // The parent writes every report file.
    options.logfile.reset();
    options.junit_file.reset();
    options.reports.clear();
    options.fail_fast = false;
}

// The stream's writes and the run's events as the writer and the engine
// take them. (Named types rather than lambdas: the name each one carries
// into the program is its own, not the worker function's whole signature.)
//
// Each write holds the crash stream, so a crash record never lands inside
// a frame.
struct HeldStreamWrite {
    ReportSink* stream;
    IoStatus operator()(std::string_view bytes) const {
        const platform::CrashStreamWrite holding;
        return stream->write_all(bytes);
    }
};
struct StreamEvents {
    WorkerStreamWriter* writer;
    IoStatus operator()(const RunEvent& event) const { return writer->event(event); }
};

}  // namespace

std::optional<RecoverWorkerRequest> take_recover_worker_request() {
    if (!platform::env_is_set(kRecoverWorkerVariable)) return std::nullopt;
    RecoverWorkerRequest request;
    const std::string value = platform::get_env(kRecoverWorkerVariable).value_or(std::string{});
    platform::unset_env(kRecoverWorkerVariable);
    if (!value.empty()) {
        std::size_t threads = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') return request;
            threads = threads * 10 + static_cast<std::size_t>(c - '0');
        }
        if (threads > 0) request.threads = threads;
    }
    return request;
}

int run_recover_worker(const RecoverWorkerRequest& request, const std::vector<std::string>& arguments,
                       std::vector<TestCase> tests, const std::optional<Settings>& settings) {
    ParseOutcome outcome = parse_command_line(arguments);
    if (!std::holds_alternative<Ready>(outcome)) {
        write_error("error: a worker process could not read its command line\n");
        return kWorkerFailureStatus;
    }
    RunOptions options = std::move(std::get<Ready>(outcome).options);
    if (settings) {
        options.show_output = settings->show_output;
        options.failures_abort = settings->isolate;
    }
    neutralise_selection(options);
    // The parent decides whether times are shown or filed; it drops them
    // when they are not, so a worker always measures.
    options.measure_times = true;
    // options.recover stays set: the engine treats a test past its time
    // limit as the parent's to stop, and only a parent dispatches to the
    // supervisor (console.hpp).
    if (request.threads) options.test_threads = request.threads;

    platform::Result<std::string> input = platform::read_stdin_to_end();
    if (!input.is_ok()) return worker_failed("read its tests", input.error());
    FrameDecoder decoder;
    decoder.feed(input.value());
    std::vector<std::string> names;
    while (std::optional<StreamFrame> frame = decoder.next()) {
        if (frame->tag == 'N') names.push_back(std::move(frame->payload));
    }
    tests = tests_in_order(std::move(tests), names);

    // The crash record goes to the stream: keep a copy of it before standard
    // output is pointed at standard error.
    (void)platform::open_crash_stream();
    platform::set_crash_output_source(&crashing_thread_output);
    // Nobody may wait on a crashed worker (an error dialog, a debugger):
    // the crash ends it at once, after the reporter, which is installed
    // after and so runs first, has written its record.
    platform::end_process_on_crash();
    platform::install_crash_reporter();
    IoResult<std::unique_ptr<ReportSink>> opened = open_diverted_report_sink();
    if (!opened.is_ok()) return worker_failed("open its stream", opened.error());
    std::unique_ptr<ReportSink> stream = std::move(opened).value();

    const std::size_t threads = options.test_threads ? *options.test_threads : default_thread_count();
    const bool waits_for_others = std::any_of(tests.begin(), tests.end(), [](const TestCase& test) {
        return test.descriptor.serial || test.descriptor.exclusive.has_value();
    });
    WorkerStreamWriter writer(HeldStreamWrite{stream.get()}, tests.size(), threads <= 1 || !waits_for_others);
    const EmitFn emit = StreamEvents{&writer};
    // A worker given a single test (a suspect of a crash, run alone) streams
    // that test's output as it is captured: a death that leaves no crash
    // record still comes with the output so far.
    const bool mirror_output = tests.size() == 1 && !options.no_capture;
    const RunInProgress in_progress;
    const bool capture = !options.no_capture;
    if (capture) {
        install_stream_capture();
        install_failure_hook();
        install_thread_start_hook();
        if (mirror_output) {
            set_mirror_writer(&writer);
            set_capture_mirror(&mirror_to_stream);
        }
    }
    IoStatus status = execute_tests(options, std::move(tests), emit);
    if (capture) {
        set_mirror_writer(nullptr);
        reset_failure_hook();
    }
    if (status.is_ok()) status = writer.flush();
    return status.is_ok() ? 0 : worker_failed("write its stream", status.error());
}

}  // namespace runner
