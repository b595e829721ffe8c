#pragma once

#include <cstdint>

namespace platform {

// One pointer per thread, handed to a release function when its thread ends.
//
// For per-thread state that owns something. A thread_local object with a
// destructor is not safe on every toolchain we build with: with mingw-w64's
// POSIX-threads runtime the storage of thread_local variables is freed
// before their destructors run, so a destructor that reads its object reads
// freed memory. A slot keeps the pointer in the system's own per-thread
// storage (a pthread key on POSIX, a fiber-local slot on Windows), where
// nothing frees it behind the release function's back.
//
// The release function runs on the ending thread, once, for a value that is
// not null. It is not run for threads still alive when the process exits.
// A slot is meant to live as long as the process: destroying one does not
// give its system slot back, since threads may still end after it is gone.
class ThreadSlot {
public:
    using Release = void (*)(void*);

    // Takes a system slot. A process that has used up every system slot
    // ends here with a message on standard error.
    explicit ThreadSlot(Release release);
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's pointer; null until it sets one.
    void* get() const noexcept;
    // Stores the calling thread's pointer, without releasing the one it
    // replaces. False when the system could not store it (out of memory).
    [[nodiscard]] bool set(void* value) noexcept;

private:
    std::uintptr_t key_ = 0;
};

}  // namespace platform
