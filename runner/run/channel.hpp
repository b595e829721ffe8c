// The completion channel: an unbounded queue with any number of sending ends
// and one receiving end. Sending never blocks; receiving blocks, optionally
// with a time limit, and never polls.
//
// The receiver sleeps on a counter of the values sent (platform/wait_word.hpp)
// rather than on a condition variable: a wait on one of those leaves its
// mutex marked as contended, so each wake-up cost one more system call when
// the mutex was unlocked. A sender wakes the receiver only while it sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/wait_word.hpp"

namespace runner {

template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        // Counts the values sent (changed under the mutex); the receiver
        // sleeps while it holds the count it saw with an empty queue.
        std::atomic<std::uint32_t> sent{0};
        std::atomic<bool> receiver_sleeping{false};
        // The values not received yet: queue[head] onwards. Once all are
        // taken the vector is emptied but keeps its room, so a run that
        // sends one value at a time allocates nothing per value.
        std::vector<T> queue;
        std::size_t head = 0;
        bool receiver_closed = false;

        bool has_value() const { return head < queue.size(); }
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // False when the receiving end has been closed; the value is dropped.
        bool send(T value) const {
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                if (state_->receiver_closed) return false;
                state_->queue.push_back(std::move(value));
                state_->sent.fetch_add(1);
            }
            // The count changed before this reads the flag, and the receiver
            // sets the flag before it sleeps on the count (both sequentially
            // consistent): either it sees the new count, or this sees it
            // sleeping.
            if (state_->receiver_sleeping.load()) platform::wake_waiters(state_->sent);
            return true;
        }

    private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

        // Waits without a time limit.
        T recv() { return *receive(std::nullopt); }
        // Waits at most `limit`; nullopt when it passed without a value.
        template <typename Rep, typename Period>
        std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> limit) {
            const auto now = std::chrono::steady_clock::now();
            // A limit beyond the clock's range is no limit.
            using Seconds = std::chrono::duration<double>;
            if (Seconds(limit) >= Seconds(std::chrono::steady_clock::time_point::max() - now)) {
                return receive(std::nullopt);
            }
            return receive(now + std::chrono::ceil<std::chrono::steady_clock::duration>(limit));
        }
        // Without waiting: the first value queued, or nullopt when none is.
        std::optional<T> try_recv() {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->has_value()) return std::nullopt;
            return pop_front();
        }
        // Whether a value is queued: the next try_recv() gets it, since only
        // this end takes values.
        bool ready() const {
            std::lock_guard<std::mutex> lock(state_->mutex);
            return state_->has_value();
        }
        // Closes the receiving end: later sends fail and queued values are dropped.
        void close() {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_closed = true;
            state_->queue.clear();
            state_->head = 0;
        }

    private:
        std::optional<T> receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
            for (;;) {
                std::uint32_t seen = 0;
                {
                    std::lock_guard<std::mutex> lock(state_->mutex);
                    if (state_->has_value()) return pop_front();
                    seen = state_->sent.load();
                }
                std::int64_t limit_ns = -1;
                if (deadline) {
                    const auto left = *deadline - std::chrono::steady_clock::now();
                    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
                    limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                }
                state_->receiver_sleeping.store(true);
                platform::wait_while_equal(state_->sent, seen, limit_ns);
                state_->receiver_sleeping.store(false);
            }
        }
        T pop_front() {
            T value = std::move(state_->queue[state_->head++]);
            if (state_->head == state_->queue.size()) {
                state_->queue.clear();
                state_->head = 0;
            } else if (state_->head >= 16 && state_->head * 2 >= state_->queue.size()) {
                // A receiver that never catches up: the values taken leave
                // the front, so the vector holds at most twice the backlog.
                state_->queue.erase(state_->queue.begin(),
                                    state_->queue.begin() + static_cast<std::ptrdiff_t>(state_->head));
                state_->head = 0;
            }
            return value;
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace runner
