// Holding the write signals on a thread that writes often.
//
// A write of this layer to a pipe whose reader has gone, or past the
// file-size limit, fails with an error instead of raising a signal: on POSIX
// each write blocks SIGPIPE and SIGXFSZ on its thread for its own length
// (two system calls around every write). A thread that writes once or twice
// per test (the runner's main thread writing the report) holds them blocked
// instead, for a stretch of its own choosing, and its writes skip the two
// calls. Nothing else changes:
//   - a guarded write that raised one of the signals still takes it off
//     before it returns, so none is left pending on the thread;
//   - threads started from a holding thread do not inherit the block: the
//     runner's own threads (start_thread) begin with the mask the starter
//     had before its hold, and any other thread creation seen by the
//     thread-start hook (std::thread, ...) lifts the hold for its length;
//   - the programs a test starts get no blocked signals (spawn sets the
//     child's mask whatever the starter's);
//   - when the hold ends, the thread's mask is what it was before.
// Code of others that runs on a holding thread (a test run in place) lifts
// the hold for its length with a WriteSignalHoldPause.
//
// Where threads cannot be started with a mask of their own (outside glibc,
// and under a sanitizer, which starts threads its own way), and on Windows,
// which has no such signals, a hold does nothing and every write guards
// itself as before.
#pragma once

namespace platform {

// Holds the calling thread's write signals blocked while it lives. A hold
// made on a thread that already holds (or where holding is not supported)
// does nothing. Must end on the thread that made it.
class WriteSignalHold {
public:
    WriteSignalHold();
    ~WriteSignalHold();
    WriteSignalHold(const WriteSignalHold&) = delete;
    WriteSignalHold& operator=(const WriteSignalHold&) = delete;

    // Whether this object holds (it made the thread's hold).
    bool holding() const { return holding_; }

private:
    bool holding_ = false;
};

// Lifts the calling thread's hold while it lives (nothing when the thread
// does not hold); the hold is back when it ends.
class WriteSignalHoldPause {
public:
    WriteSignalHoldPause();
    ~WriteSignalHoldPause();
    WriteSignalHoldPause(const WriteSignalHoldPause&) = delete;
    WriteSignalHoldPause& operator=(const WriteSignalHoldPause&) = delete;

private:
    bool paused_ = false;
};

// Whether the calling thread holds its write signals now.
bool write_signals_held();

}  // namespace platform
