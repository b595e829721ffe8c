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

// A descriptor this layer opens must never take the number of a closed
// standard stream (0, 1 or 2): whatever the process then writes to that
// stream (the console report on a closed standard output) would land in the
// file or pipe. Moves `fd` above 2 (close-on-exec) when it is one of them and
// returns the descriptor to use; a negative `fd` is returned unchanged. When
// the move fails, the descriptor is closed and -1 returned with errno set.
int above_standard_streams(int fd);

}  // namespace platform::detail
