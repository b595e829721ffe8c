#include "run/thread.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/thread_start_hook.hpp"
#include "run/thread_owned.hpp"
#include "run/thread_start.hpp"
#include "run/capture.hpp"
#include "run/failure.hpp"

namespace runner {

namespace detail {

// What a helper thread leaves for its handle and its test.
struct HelperState {
    std::mutex mutex;
    std::optional<FailurePayload> failure;
    bool raised_again = false;  // a join() raised the failure in the joiner
};

// What a Thread handle holds.
struct HelperThread {
    std::thread thread;
    std::shared_ptr<HelperState> state;
};

}  // namespace detail

namespace {

using detail::HelperState;

// The helpers of one running test that failed. Helpers record themselves
// while the scope is open; closing it gives the failure nobody raised again.
class HelperScope {
public:
    void record(std::shared_ptr<HelperState> state) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) failed_.push_back(std::move(state));
    }

    bool record_failure_text(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return false;
        recorded_.push_back(std::move(text));
        return true;
    }

    // The recorded failure texts, once the scope is closed.
    std::vector<std::string> take_recorded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(recorded_);
    }

    std::optional<FailurePayload> close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        for (const std::shared_ptr<HelperState>& state : failed_) {
            std::lock_guard<std::mutex> state_lock(state->mutex);
            if (state->failure && !state->raised_again) return state->failure;
        }
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
    std::vector<std::shared_ptr<HelperState>> failed_;
    std::vector<std::string> recorded_;  // non-fatal failures, in order
};

std::atomic<bool> g_inherit_capture{false};

// The helper scope the calling thread's new helpers belong to.
ThreadOwned<std::shared_ptr<HelperScope>>& scope_slot() {
    static ThreadOwned<std::shared_ptr<HelperScope>> slot;
    return slot;
}

// Set while the calling thread runs a test body whose helper scope has not
// been needed yet: it is made the first time something asks for it (a
// thread started, a failure recorded), so a test that does neither never
// pays for one. Plain per-thread data without a destructor.
thread_local bool t_scope_wanted = false;

std::shared_ptr<HelperScope> current_scope() {
    std::shared_ptr<HelperScope> scope = scope_slot().value_or(nullptr);
    if (scope || !t_scope_wanted) return scope;
    scope = std::make_shared<HelperScope>();
    scope_slot().set(scope);
    t_scope_wanted = false;
    return scope;
}

// Makes `scope` the calling thread's, returning the one it had.
std::shared_ptr<HelperScope> set_scope(std::shared_ptr<HelperScope> scope) {
    return scope_slot().exchange(std::move(scope));
}

// What a new thread takes over from the thread that starts it: the capture
// buffer (once capture inheritance is on) and the helper scope of the test
// it belongs to, so that a helper started from a plain std::thread still
// fails its test.
struct Inheritance {
    SharedCapture capture;
    std::shared_ptr<HelperScope> scope;
};

SharedCapture inherited_capture() { return g_inherit_capture.load() ? current_capture() : nullptr; }

// The platform's hook around every thread creation (std::thread and
// std::jthread included).
void* inheritance_for_new_thread() {
    Inheritance inheritance{inherited_capture(), current_scope()};
    if (!inheritance.capture && !inheritance.scope) return nullptr;
    return new Inheritance(std::move(inheritance));
}

void adopt_inheritance(void* context) {
    std::unique_ptr<Inheritance> inherited(static_cast<Inheritance*>(context));
    set_capture(std::move(inherited->capture));
    (void)set_scope(std::move(inherited->scope));
}

void discard_inheritance(void* context) { delete static_cast<Inheritance*>(context); }

// Installs the platform's hook once; it stays for the life of the process.
void hook_thread_creation() {
    static const bool hooked = [] {
        platform::ThreadStartHook hook;
        hook.capture = &inheritance_for_new_thread;
        hook.adopt = &adopt_inheritance;
        hook.discard = &discard_inheritance;
        // Where the toolchain offers no way in (MSVC), only start_thread
        // hands the buffer and the scope over.
        return platform::install_thread_start_hook(hook);
    }();
    (void)hooked;
}

void begin_thread(const std::string& name, SharedCapture inherited) {
    if (!name.empty()) {
        set_current_thread_name(name);
        platform::set_os_thread_name(name);
    }
    set_capture(std::move(inherited));
}

}  // namespace

void install_thread_start_hook() {
    hook_thread_creation();
    g_inherit_capture.store(true);
}
bool thread_start_hook_installed() { return g_inherit_capture.load(); }

namespace {

// The body as the library keeps it: deleted with the last copy of the
// thread's function object, or at once when no thread could be made.
class OwnedBody {
public:
    explicit OwnedBody(detail::ThreadBody body) : body_(body) {}
    OwnedBody(const OwnedBody&) = delete;
    OwnedBody& operator=(const OwnedBody&) = delete;
    ~OwnedBody() { body_.discard(body_.callable); }
    void operator()() const { body_.run(body_.callable); }

private:
    detail::ThreadBody body_;
};

// Starts a helper thread running `body`.
detail::HelperThread* launch_helper(std::string name, std::function<void()> body) {
    auto owned = std::make_unique<detail::HelperThread>();
    auto state = std::make_shared<HelperState>();
    owned->thread = std::thread([name = std::move(name), body = std::move(body), inherited = inherited_capture(),
                                  scope = current_scope(), state]() mutable {
        begin_thread(name, std::move(inherited));
        (void)set_scope(scope);
        // The report of a failure is written where it happens (a failure
        // signal when raised, another exception here), so it lands in the
        // test's output in order.
        std::optional<FailurePayload> failure = catch_failure(body);
        if (!failure) return;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->failure = std::move(failure);
        }
        if (scope) scope->record(state);
    });
    owned->state = std::move(state);
    return owned.release();
}

}  // namespace

namespace detail {

Thread start_helper_thread(const char* name, std::size_t name_size, ThreadBody body) {
    auto owned = std::make_shared<OwnedBody>(body);
    return Thread(launch_helper(std::string(name, name_size), [owned] { (*owned)(); }));
}

}  // namespace detail

std::optional<FailurePayload> catch_test_failure(const std::function<void()>& body) {
    // Threads the body starts in any way carry its scope, captured run or not.
    // The scope is made when first asked for (current_scope).
    hook_thread_creation();
    std::shared_ptr<HelperScope> previous = set_scope(nullptr);
    const bool was_wanted = t_scope_wanted;
    t_scope_wanted = true;
    std::optional<FailurePayload> payload = catch_failure(body);
    t_scope_wanted = was_wanted;
    std::shared_ptr<HelperScope> scope = set_scope(std::move(previous));
    // None made: no thread was started and no failure recorded.
    if (!scope) return payload;
    std::optional<FailurePayload> unjoined = scope->close();
    if (!payload) payload = std::move(unjoined);
    std::vector<std::string> recorded = scope->take_recorded();
    if (recorded.empty()) return payload;
    std::string text;
    for (const std::string& failure : recorded) {
        if (!text.empty()) text += '\n';
        text += failure;
    }
    if (payload) {
        const std::optional<std::string_view> fatal = payload_text(*payload);
        if (!fatal) return payload;
        text += '\n';
        text += *fatal;
    }
    return FailurePayload(std::move(text));
}

bool record_test_failure(std::string text) {
    std::shared_ptr<HelperScope> scope = current_scope();
    return scope && scope->record_failure_text(std::move(text));
}

// ---------------------------------------------------------------------------
// Thread
// ---------------------------------------------------------------------------

namespace {

// Joins without raising anything. A thread cannot join itself; such a handle
// lets its thread go instead.
void join_quietly(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    try {
        thread.join();
    } catch (const std::system_error&) {
        thread.detach();
    }
}

}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (helper_ != nullptr) {
            join_quietly(helper_->thread);
            delete helper_;
        }
        helper_ = other.helper_;
        other.helper_ = nullptr;
    }
    return *this;
}

Thread::~Thread() {
    if (helper_ == nullptr) return;
    join_quietly(helper_->thread);
    delete helper_;
}

bool Thread::joinable() const noexcept { return helper_ != nullptr && helper_->thread.joinable(); }

std::thread::id detail::thread_id(const Thread& handle, detail::ThreadIdTag) noexcept {
    return handle.helper() != nullptr ? handle.helper()->thread.get_id() : std::thread::id();
}

void Thread::join() {
    if (helper_ == nullptr) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    helper_->thread.join();
    std::shared_ptr<HelperState> state = std::move(helper_->state);
    if (!state) return;
    std::optional<FailurePayload> failure;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->failure) return;
        state->raised_again = true;
        failure = state->failure;
    }
    throw FailureSignal(std::move(*failure));
}

void Thread::detach() {
    if (helper_ == nullptr) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    helper_->thread.detach();
    helper_->state.reset();
}

}  // namespace runner
