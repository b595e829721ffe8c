// Helpers shared by the POSIX implementation files.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace platform::detail {

// A closed pipe must give EPIPE (BrokenPipe), not end the process: SIGPIPE
// is ignored process-wide, once, before the first write or spawn. Children
// get the default disposition back (see spawn).
void ignore_sigpipe_once();

// A write that would make a file grow past the process's file-size limit
// (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, whose default action ends the
// process without a word. While an object of this class lives, the calling
// thread has SIGXFSZ blocked, so such a write fails with EFBIG (an error the
// caller reports) instead; the signal it raised is taken back before the
// thread's mask is restored. Nothing changes for other threads or for the
// programs a test starts.
class FileSizeSignalBlock {
public:
    FileSizeSignalBlock();
    ~FileSizeSignalBlock();
    FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
    FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

private:
    sigset_t previous_{};
    bool blocked_ = false;
};

// The current environment as raw "NAME=VALUE" entries (bytes unchanged),
// taken under the lock that guards every environment access of this layer.
std::vector<std::string> raw_environment();

}  // namespace platform::detail
