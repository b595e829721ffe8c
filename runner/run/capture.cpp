#include "run/capture.hpp"

#include <iostream>
#include <streambuf>
#include <thread>

#include "platform/platform.hpp"
#include "run/stream_reset.hpp"
#include "run/thread_owned.hpp"

namespace runner {

namespace {

// The calling thread's capture buffer, if it has one.
ThreadOwned<SharedCapture>& capture_slot() {
    static ThreadOwned<SharedCapture> slot;
    return slot;
}

std::atomic<CaptureMirror> g_capture_mirror{nullptr};

CaptureBuffer* current_buffer() {
    const SharedCapture* held = capture_slot().get();
    return held != nullptr ? held->get() : nullptr;
}

// A stream buffer that sends each write to the writing thread's capture
// buffer, or, when that thread captures nothing, to the stream's original
// buffer. It has no put area of its own: every write reaches xsputn or
// overflow at once, so bytes of different streams captured on one thread
// keep their write order, and concurrent use from several threads touches
// no shared state here (the original buffers of the standard streams are
// safe for concurrent writes while they are synchronised with stdio).
class DispatchBuf final : public std::streambuf {
public:
    DispatchBuf(std::streambuf* original, std::recursive_mutex& lock) : original_(original), lock_(lock) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return sync() == 0 ? traits_type::not_eof(ch) : traits_type::eof();
        }
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= 0) return 0;
        CaptureBuffer* capture = current_buffer();
        if (capture != nullptr && capture->append(std::string_view(s, static_cast<std::size_t>(n)))) return n;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return original_->sputn(s, n);
    }

    int sync() override {
        if (current_buffer() != nullptr) return 0;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return original_->pubsync();
    }

private:
    std::streambuf* original_;
    std::recursive_mutex& lock_;
};

}  // namespace

bool CaptureBuffer::append(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    try {
        bytes_.append(bytes);
    } catch (...) {
        // Mark the buffer before the lock is given up, so that whoever looks
        // at it later knows a write broke off while holding it.
        poisoned_.store(true, std::memory_order_release);
        throw;
    }
    if (const CaptureMirror mirror = g_capture_mirror.load(std::memory_order_acquire)) mirror(bytes);
    return true;
}

void set_capture_mirror(CaptureMirror mirror) { g_capture_mirror.store(mirror, std::memory_order_release); }

void CaptureBuffer::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool CaptureBuffer::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

std::string CaptureBuffer::contents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::optional<std::string> CaptureBuffer::try_contents(std::chrono::milliseconds patience) const {
    // Only the failure hook waits here, once, while the process ends. A
    // plain mutex tried in short steps keeps every other use of the buffer
    // on the cheapest lock.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)lock.try_lock();
    }
    if (!lock.owns_lock() || poisoned() || closed_) return std::nullopt;
    return bytes_;
}

SharedCapture current_capture() { return capture_slot().value_or(nullptr); }

bool CaptureBuffer::crash_view(const char** data, std::size_t* size) {
    if (!mutex_.try_lock()) return false;
    *data = bytes_.data();
    *size = bytes_.size();
    return true;
}

bool crashing_thread_output(const char** data, std::size_t* size) {
    CaptureBuffer* buffer = current_buffer();
    return buffer != nullptr && buffer->crash_view(data, size);
}

SharedCapture set_capture(SharedCapture buffer) { return capture_slot().exchange(std::move(buffer)); }

std::recursive_mutex& stdout_lock() {
    // Deliberately never destroyed: threads may print while the process ends.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

std::recursive_mutex& stderr_lock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

namespace detail {

void print_out_bytes(const char* data, std::size_t size) {
    const std::string_view bytes(data, size);
    CaptureBuffer* capture = current_buffer();
    if (capture != nullptr && capture->append(bytes)) return;
    std::lock_guard<std::recursive_mutex> guard(stdout_lock());
    (void)platform::write_stdout(bytes);
}

void print_err_bytes(const char* data, std::size_t size) {
    const std::string_view bytes(data, size);
    CaptureBuffer* capture = current_buffer();
    if (capture != nullptr && capture->append(bytes)) return;
    std::lock_guard<std::recursive_mutex> guard(stderr_lock());
    (void)platform::write_stderr(bytes);
}

}  // namespace detail

namespace {

// The dispatching buffers of std::cout, std::cerr and std::clog, once
// installed. Never destroyed: the standard streams are flushed at exit,
// after static destructors have run.
struct StreamDispatch {
    DispatchBuf* out;
    DispatchBuf* err;
    DispatchBuf* log;
};

std::atomic<StreamDispatch*> g_dispatch{nullptr};

// Gives `stream` its dispatching buffer back when a test replaced it
// (std::ios_base::sync_with_stdio(false) does that, for one), sending on
// what the replaced buffer still held first, and clears a failure state a
// test left. Writes nothing while the stream is as it should be, so that
// tests writing at the same time on other threads see no change.
void reset_stream(std::ostream& stream, std::streambuf* dispatch) {
    std::streambuf* current = stream.rdbuf();
    if (current != dispatch) {
        if (current != nullptr) (void)current->pubsync();
        stream.rdbuf(dispatch);  // clears the state as well
    }
    if (stream.rdstate() != std::ios_base::goodbit) stream.clear();
}

}  // namespace

void install_stream_capture() {
    static const bool installed = [] {
        auto* dispatch = new StreamDispatch{new DispatchBuf(std::cout.rdbuf(), stdout_lock()),
                                            new DispatchBuf(std::cerr.rdbuf(), stderr_lock()),
                                            new DispatchBuf(std::clog.rdbuf(), stderr_lock())};
        // No flush here: what std::cout (and the C library under it) still
        // holds stays with the original buffer, which the dispatching one
        // flushes on the next uncaptured flush or at exit, so that bytes
        // printed before main follow standard output to wherever a
        // machine-readable report's run points it (standard error).
        std::cout.rdbuf(dispatch->out);
        std::cerr.rdbuf(dispatch->err);
        std::clog.rdbuf(dispatch->log);
        g_dispatch.store(dispatch, std::memory_order_release);
        return true;
    }();
    (void)installed;
}

void reset_test_streams() {
    const StreamDispatch* dispatch = g_dispatch.load(std::memory_order_acquire);
    if (dispatch == nullptr) {
        for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) {
            if (stream->rdstate() != std::ios_base::goodbit) stream->clear();
        }
        return;
    }
    reset_stream(std::cout, dispatch->out);
    reset_stream(std::cerr, dispatch->err);
    reset_stream(std::clog, dispatch->log);
}

}  // namespace runner
