// Reading a child's pipe until the child has ended (Windows). Anonymous
// pipes have no waitable read, so a reader blocks in ReadFile; stop() cancels
// the readers' pending reads (CancelSynchronousIo) until each has noticed,
// and a stopped reader takes only what PeekNamedPipe says the pipe holds.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/common/internal.hpp"

namespace platform::detail {

struct ReadStop::State {
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    // The threads reading now, with a handle to cancel their reads.
    struct Reader {
        HANDLE thread;
        std::atomic<bool>* in_read;
    };
    std::vector<Reader> readers;
};

ReadStop::ReadStop() : state_(std::make_unique<State>()) {}
ReadStop::~ReadStop() = default;

bool ReadStop::usable() const { return true; }

void ReadStop::stop() {
    if (state_->stopped.exchange(true)) return;
    // A reader may be about to enter ReadFile when the flag changes: cancel
    // again until every reader has come out of its read.
    for (;;) {
        bool any = false;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            for (const State::Reader& reader : state_->readers) {
                if (reader.in_read->load()) {
                    any = true;
                    (void)::CancelSynchronousIo(reader.thread);
                }
            }
        }
        if (!any) return;
        ::Sleep(1);
    }
}

namespace {

// What the pipe holds right now, in bytes (0 when that cannot be learnt).
std::size_t bytes_held(HANDLE pipe) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
    return available;
}

}  // namespace

std::string drain_until_stopped(Pipe& pipe, ReadStop& stop) {
    std::string bytes;
    if (!pipe.is_open()) return bytes;
    const HANDLE handle = reinterpret_cast<HANDLE>(pipe.native_handle());
    ReadStop::State& state = stop.state();
    std::atomic<bool> in_read{false};
    HANDLE self = nullptr;
    const bool registered = ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                                              &self, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
    if (registered) {
        std::lock_guard<std::mutex> guard(state.mutex);
        state.readers.push_back({self, &in_read});
    }
    std::vector<char> chunk(64 * 1024);
    std::optional<std::size_t> left;  // once stopped: what is left to take
    for (;;) {
        in_read.store(true);
        if (!left && registered && state.stopped.load()) left = bytes_held(handle);
        if (left && *left == 0) {
            in_read.store(false);
            break;
        }
        const DWORD want = static_cast<DWORD>(left ? std::min(chunk.size(), *left) : chunk.size());
        DWORD got = 0;
        const BOOL ok = ::ReadFile(handle, chunk.data(), want, &got, nullptr);
        const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        in_read.store(false);
        if (!ok) {
            if (code == ERROR_OPERATION_ABORTED) continue;  // stopped: take what is held
            break;  // ERROR_BROKEN_PIPE (every writer gone) or a read error
        }
        if (got == 0) break;
        bytes.append(chunk.data(), got);
        if (left) *left -= got;
    }
    if (registered) {
        std::lock_guard<std::mutex> guard(state.mutex);
        std::erase_if(state.readers, [&](const ReadStop::State::Reader& reader) { return reader.in_read == &in_read; });
        ::CloseHandle(self);
    }
    pipe.close();
    return bytes;
}

}  // namespace platform::detail
