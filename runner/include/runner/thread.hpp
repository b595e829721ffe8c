// The runner's thread-creation helper.
//
// Threads started with start_thread get a runner-side name (shown in failure
// reports) and, in a run whose output is captured, begin with the same
// capture buffer as the thread that started them.
//
// For test authors: start the helper threads of a test with
// runner::start_thread. What they print (runner::print_out / print_err,
// std::cout, std::cerr, std::clog) and the failure report of a failure they
// raise then land in your test's captured output, in write order with the
// test's own output, and threads they start in turn inherit the same buffer.
// Threads started with a plain std::thread or std::jthread inherit the
// buffer as well where the platform can intercept thread creation (Linux,
// and the mingw-w64 Windows build; not MSVC), but keep no name, and a
// failure escaping their body ends the process (std::terminate) after the
// failure hook has written the test's output and the report.
//
// A failure in a helper started with start_thread (a failure signal, a
// failing check, or any other exception escaping its body) ends that thread
// only; its report is written at once. What happens next:
//
//   - join() raises the same failure again in the joining thread (without a
//     second report), so a test that joins its helper fails with the
//     helper's report, as if it had failed itself;
//   - a helper of a test that fails while the test runs and whose failure is
//     not raised again by a join (never joined, or the handle was dropped,
//     which joins quietly) fails the test once its body returns, with the
//     helper's failure;
//   - a detached helper that fails after its test has ended cannot change
//     the test's result any more; its report goes to standard error.
//
// This header is light (runner/test.hpp includes it): the thread itself and
// its failure bookkeeping live in the library, and the body reaches it as a
// plain function pointer. Thread::get_id() needs runner/thread_id.hpp.
#pragma once

#include "runner/language_check.hpp"

#include <cstddef>
#include <type_traits>

namespace runner {

class Thread;

namespace detail {

struct HelperThread;  // the thread and what it leaves, kept by the library

// Names runner::detail for the call in Thread::get_id(), so that it finds
// the declaration in runner/thread_id.hpp, which comes later.
struct ThreadIdTag {};

// A helper's body on the heap: `run` calls it, `discard` deletes it.
struct ThreadBody {
    void* callable;
    void (*run)(void*);
    void (*discard)(void*) noexcept;
};

template <typename F>
void run_thread_body(void* callable) {
    (*static_cast<F*>(callable))();
}
template <typename F>
void discard_thread_body(void* callable) noexcept {
    delete static_cast<F*>(callable);
}

// Starts the helper thread; the body is the library's from here on (it is
// discarded when the thread cannot be made).
Thread start_helper_thread(const char* name, std::size_t name_size, ThreadBody body);

}  // namespace detail

// The handle of a thread started by start_thread. Move-only, like
// std::thread; unlike std::thread, dropping a handle that is still joinable
// joins the thread (quietly: a failure of that thread is then judged with
// its test, see above) instead of ending the process.
class Thread {
public:
    Thread() noexcept = default;
    Thread(Thread&& other) noexcept : helper_(other.helper_) { other.helper_ = nullptr; }
    // Joins the thread this handle held, if any, quietly, then takes over.
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const noexcept;
    // The thread's std::thread::id (declared in runner/thread_id.hpp).
    template <typename Self = Thread>
    auto get_id() const noexcept {
        return thread_id(static_cast<const Self&>(*this), detail::ThreadIdTag{});
    }

    // Waits for the thread to end. When it ended by a failure, raises that
    // failure again here (a runner::FailureSignal carrying the same payload;
    // the report was written when it happened). Throws std::system_error like
    // std::thread::join when the handle is not joinable or is this thread.
    void join();
    // Lets the thread run on its own (see above for its failures).
    void detach();

    // The library's view of the handle; null for an empty one.
    detail::HelperThread* helper() const noexcept { return helper_; }

private:
    friend Thread detail::start_helper_thread(const char* name, std::size_t name_size, detail::ThreadBody body);
    explicit Thread(detail::HelperThread* helper) noexcept : helper_(helper) {}
    detail::HelperThread* helper_ = nullptr;
};

// Starts a thread named `name` ("" leaves it unnamed; a C string or a text
// object such as std::string) running `body` (any callable taking nothing,
// moved or copied into the thread). Throws std::system_error like
// std::thread when the thread cannot be created
// (errc::resource_unavailable_try_again is the would-block case).
template <typename Name, typename F>
Thread start_thread(const Name& name, F&& body) {
    using Body = std::decay_t<F>;
    const char* name_data = nullptr;
    std::size_t name_size = 0;
    if constexpr (requires { name.data(); name.size(); }) {
        name_data = name.data();
        name_size = static_cast<std::size_t>(name.size());
    } else {
        name_data = name;
        if (name_data == nullptr) name_data = "";
        while (name_data[name_size] != '\0') ++name_size;
    }
    return detail::start_helper_thread(
        name_data, name_size,
        detail::ThreadBody{new Body(static_cast<F&&>(body)), &detail::run_thread_body<Body>,
                           &detail::discard_thread_body<Body>});
}

}  // namespace runner
