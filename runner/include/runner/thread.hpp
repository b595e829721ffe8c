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
#pragma once

#include "runner/language_check.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace runner {

namespace detail {
struct HelperState;
}

// The handle of a thread started by start_thread. Move-only, like
// std::thread; unlike std::thread, dropping a handle that is still joinable
// joins the thread (quietly: a failure of that thread is then judged with
// its test, see above) instead of ending the process.
class Thread {
public:
    Thread() noexcept;
    Thread(Thread&& other) noexcept;
    // Joins the thread this handle held, if any, quietly, then takes over.
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const noexcept { return thread_.joinable(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }

    // Waits for the thread to end. When it ended by a failure, raises that
    // failure again here (a runner::FailureSignal carrying the same payload;
    // the report was written when it happened). Throws std::system_error like
    // std::thread::join when the handle is not joinable or is this thread.
    void join();
    // Lets the thread run on its own (see above for its failures).
    void detach();

private:
    friend Thread start_thread(std::string name, std::function<void()> body);
    std::thread thread_;
    std::shared_ptr<detail::HelperState> state_;
};

// Starts a thread named `name` ("" leaves it unnamed). Throws
// std::system_error like std::thread when the thread cannot be created
// (errc::resource_unavailable_try_again is the would-block case).
Thread start_thread(std::string name, std::function<void()> body);

}  // namespace runner
