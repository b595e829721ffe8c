// Per-thread values that own something, destroyed when their thread ends.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "platform/thread_slot.hpp"

namespace runner {

// A value of type T for each thread that sets one. Used instead of a
// thread_local object with a destructor, which one of our toolchains
// destroys after freeing its storage (see platform/thread_slot.hpp).
// Meant to be a function-local static: it is trivially destroyed, so it is
// still usable from threads that end after static destruction.
template <class T>
class ThreadOwned {
public:
    ThreadOwned() : slot_(&release) {}

    // The calling thread's value, or null when it has none.
    T* get() const noexcept { return static_cast<T*>(slot_.get()); }

    // Gives the calling thread `value`, replacing the one it had.
    void set(T value) {
        if (T* held = get()) {
            *held = std::move(value);
            return;
        }
        auto made = std::make_unique<T>(std::move(value));
        if (!slot_.set(made.get())) throw std::bad_alloc();
        (void)made.release();
    }

    // A copy of the calling thread's value, or `fallback` when it has none.
    T value_or(T fallback) const {
        const T* held = get();
        return held != nullptr ? *held : std::move(fallback);
    }

    // For values that test as empty (pointers): gives the calling thread
    // `value`, or takes its value away when `value` is empty, and returns
    // the value it had (empty when none).
    T exchange(T value) {
        T* held = get();
        T previous = held != nullptr ? std::move(*held) : T{};
        if (value) {
            set(std::move(value));
        } else {
            clear();
        }
        return previous;
    }

    // Takes the calling thread's value away and destroys it.
    void clear() noexcept {
        T* held = get();
        if (held == nullptr) return;
        (void)slot_.set(nullptr);  // clearing a slot that holds a value needs no memory
        delete held;
    }

private:
    static void release(void* value) { delete static_cast<T*>(value); }

    platform::ThreadSlot slot_;
};

}  // namespace runner
