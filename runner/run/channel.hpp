// The completion channel: an unbounded queue with any number of sending ends
// and one receiving end. Sending never blocks; receiving blocks, optionally
// with a time limit, and never polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>

namespace runner {

template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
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
            }
            state_->ready.notify_one();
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
        T recv() {
            std::unique_lock<std::mutex> lock(state_->mutex);
            state_->ready.wait(lock, [&] { return state_->has_value(); });
            return pop_front();
        }
        // Waits at most `limit`; nullopt when it passed without a value.
        template <typename Rep, typename Period>
        std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> limit) {
            std::unique_lock<std::mutex> lock(state_->mutex);
            if (!state_->ready.wait_for(lock, limit, [&] { return state_->has_value(); })) {
                return std::nullopt;
            }
            return pop_front();
        }
        // Closes the receiving end: later sends fail and queued values are dropped.
        void close() {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_closed = true;
            state_->queue.clear();
            state_->head = 0;
        }

    private:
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
