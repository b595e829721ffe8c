// The parts of a thread handle that are the same on every platform.
#include "platform/platform.hpp"

namespace platform {

namespace {
// 2 * 1024 * 1024 is 2,097,152 bytes (2 MiB).
constexpr std::size_t kDefaultThreadStackSize = 2 * 1024 * 1024;
}

std::size_t default_thread_stack_size() { return kDefaultThreadStackSize; }

Thread::Thread(Thread&& other) noexcept
    : native_(other.native_), joinable_(other.joinable_), crash_stack_(other.crash_stack_) {
    // Emptying the source leaves this object as the only owner of the thread and its crash stack.
    other.native_ = 0;
    other.joinable_ = false;
    other.crash_stack_ = nullptr;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    // Without this check, a self-move would detach the thread before copying its own fields.
    if (this != &other) {
        // The thread held before is let go first, so it is not dropped unjoined.
        detach();
        native_ = other.native_;
        joinable_ = other.joinable_;
        crash_stack_ = other.crash_stack_;
        other.native_ = 0;
        other.joinable_ = false;
        other.crash_stack_ = nullptr;
    }
    return *this;
}

Thread::~Thread() { detach(); }

}  // namespace platform
