// The stream between a supervising parent and its worker child (--recover).
//
// Everything travels as frames: a tag byte, a space, the payload's length in
// decimal, a line end, then the payload's bytes:
//   "S 9\ntests::ab"     a test started (payload: its name)
//   "F {n}\n{fields}"   a test finished (encode_finished)
//   "T {n}\n{fields}"   a test is still running after the long-running limit
//   "C {n}\n{name}"     the worker is crashing on the thread of test {name}
//                       (written by the platform's crash reporter)
//   "O {n}\n{bytes}"    right after "C": what that test had captured
//   "P {n}\n{bytes}"    more output of the one running test, as it is
//                       captured (a worker running a test alone)
//   "N {n}\n{name}"     parent to worker: one test to run, in order
// A field inside a payload is "{length}:{bytes}", so any byte survives.
// The parent identifies tests by name (names are unique in a suite) and
// keeps its own descriptors; only what happened travels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/duration.hpp"
#include "model/model.hpp"

namespace runner {

struct StreamFrame {
    char tag = 0;
    std::string payload;
};

std::string encode_frame(char tag, std::string_view payload);
// Appends the frame to `out` (no allocation once `out` has the room).
void append_frame(std::string& out, char tag, std::string_view payload);

// The end of a finished test that crosses the stream.
struct StreamedResult {
    std::string name;
    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string stdout_bytes;
    std::vector<TestAttempt> failed_attempts;
};

std::string encode_finished(const FinishedTest& finished);
// Appends the payload encode_finished gives to `out`.
void append_finished(std::string& out, const FinishedTest& finished);
// Nullopt for a payload that is not a whole, well-formed result.
std::optional<StreamedResult> decode_finished(std::string_view payload);

struct StreamedLongRunning {
    std::string name;
    Duration limit;
};
std::string encode_long_running(std::string_view name, Duration limit);
std::optional<StreamedLongRunning> decode_long_running(std::string_view payload);

// Cuts frames out of bytes that arrive in pieces of any size.
class FrameDecoder {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame, or nullopt when more bytes are needed or the
    // stream is malformed (then malformed() is true and stays true).
    std::optional<StreamFrame> next();
    bool malformed() const { return malformed_; }
    // Bytes received but not yet part of a whole frame.
    std::size_t pending_bytes() const { return buffer_.size() - offset_; }

private:
    std::string buffer_;
    std::size_t offset_ = 0;
    bool malformed_ = false;
};

}  // namespace runner
