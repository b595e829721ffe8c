#include "run/running_tests.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/held_stdout.hpp"
#include "platform/platform.hpp"
#include "platform/process_end.hpp"

namespace runner {

namespace {

constexpr int kFailureStatus = 101;

struct Registry {
    std::mutex mutex;
    unsigned long long next_id = 0;
    std::vector<std::pair<unsigned long long, std::string>> running;
};

Registry& registry() {
    // Never destroyed: exit handlers and late workers may still use it while
    // the process ends.
    static Registry* r = new Registry;
    return *r;
}

// The runs in progress and the process they belong to. A forked child (a
// test's own child process) inherits both and the exit handler with them,
// but not the run: its exit is its own business.
std::mutex g_runs_mutex;
std::atomic<int> g_runs{0};
std::atomic<std::uint64_t> g_runs_owner{0};

bool run_in_this_process() {
    return g_runs.load() != 0 && g_runs_owner.load() == platform::current_process_id();
}

void on_exit_during_run() {
    if (!run_in_this_process()) return;
    // A test (or a thread it started) asked the process to exit. Nothing of
    // the run may pass for a success, and the remaining exit work could hang
    // on what the running tests hold: report and end here, after the
    // report line's start that may still be held back.
    platform::write_held_stdout_text();
    (void)platform::write_stderr(exit_during_run_message(running_test_names()));
    platform::exit_process(kFailureStatus);
}

}  // namespace

RunningTest::RunningTest(std::string name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    id_ = r.next_id++;
    r.running.emplace_back(id_, std::move(name));
}

RunningTest::~RunningTest() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (auto it = r.running.begin(); it != r.running.end(); ++it) {
        if (it->first == id_) {
            r.running.erase(it);
            break;
        }
    }
}

std::vector<std::string> running_test_names() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    std::vector<std::string> names;
    names.reserve(r.running.size());
    for (const auto& entry : r.running) names.push_back(entry.second);
    return names;
}

bool any_test_running() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return !r.running.empty();
}

RunInProgress::RunInProgress() {
    static const bool installed = [] {
        platform::on_exit_request(&on_exit_during_run);
        return true;
    }();
    (void)installed;
    std::lock_guard<std::mutex> guard(g_runs_mutex);
    const std::uint64_t me = platform::current_process_id();
    if (g_runs_owner.load() != me) {
        // The count came from the parent this process was forked from.
        g_runs.store(0);
        g_runs_owner.store(me);
    }
    g_runs.fetch_add(1);
}

RunInProgress::~RunInProgress() {
    std::lock_guard<std::mutex> guard(g_runs_mutex);
    if (g_runs_owner.load() == platform::current_process_id()) g_runs.fetch_sub(1);
}

bool run_in_progress() { return run_in_this_process(); }

std::string exit_during_run_message(const std::vector<std::string>& running) {
    if (running.empty()) return "error: the process was asked to exit during the test run\n";
    std::string text = "error: the process was asked to exit while tests were still running: ";
    for (std::size_t i = 0; i < running.size(); ++i) {
        if (i != 0) text += ", ";
        text += running[i];
    }
    text += "\n";
    return text;
}

}  // namespace runner
