/*
 * Turns engine events and captured test output into tagged frames, appended under one mutex to a
 * single pending buffer that the write function receives whole. Starts, long-running warnings,
 * output and flush write out the buffer at once. A result's frame may stay in the buffer and go
 * out in the same write as the next start.
 */
#include "run/recover_writer.hpp"

#include <utility>
#include <variant>

#include "run/recover_stream.hpp"

namespace runner {

WorkerStreamWriter::WorkerStreamWriter(WriteFn write, std::size_t tests, bool starts_follow)
    : write_(std::move(write)), tests_(tests), starts_follow_(starts_follow) {}

IoStatus WorkerStreamWriter::write_pending() {
    if (pending_.empty()) return IoStatus::ok();
    IoStatus status = write_(pending_);
    // The buffer is cleared even when the write failed, so frames from a failed write are never
    // sent again.
    pending_.clear();
    return status;
}

IoStatus WorkerStreamWriter::event(const RunEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto* start = std::get_if<TestStart>(&event)) {
        ++started_;
        append_frame(pending_, 'S', start->descriptor.name.text());
        return write_pending();
    }
    if (const auto* finished = std::get_if<TestFinished>(&event)) {
        payload_.clear();
        append_finished(payload_, finished->completed);
        append_frame(pending_, 'F', payload_);
        // Example with tests_ = 3 and starts_follow_ set: the result of a test finished after two
        // starts waits, but once started_ reaches 3 no start can follow, so the result is written
        // now.
        if (starts_follow_ && started_ < tests_) return IoStatus::ok();  // goes out with the next start
        return write_pending();
    }
    if (const auto* warning = std::get_if<TestTimeout>(&event)) {
        append_frame(pending_, 'T', encode_long_running(warning->descriptor.name.text(), warning->limit));
        return write_pending();
    }
    // Other events add no frame and leave any waiting result in the buffer.
    return IoStatus::ok();
}

IoStatus WorkerStreamWriter::output(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    append_frame(pending_, 'P', bytes);
    return write_pending();
}

IoStatus WorkerStreamWriter::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    return write_pending();
}

}  // namespace runner
