// The completion channel: an unbounded queue with any number of sending ends
// and one receiving end. Sending never blocks; receiving blocks, optionally
// with a time limit, and never polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace runner {

template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        bool receiver_closed = false;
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
            state_->ready.wait(lock, [&] { return !state_->queue.empty(); });
            return pop_front();
        }
        // Waits at most `limit`; nullopt when it passed without a value.
        template <typename Rep, typename Period>
        std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> limit) {
            std::unique_lock<std::mutex> lock(state_->mutex);
            if (!state_->ready.wait_for(lock, limit, [&] { return !state_->queue.empty(); })) {
                return std::nullopt;
            }
            return pop_front();
        }
        // Closes the receiving end: later sends fail and queued values are dropped.
        void close() {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_closed = true;
            state_->queue.clear();
        }

    private:
        T pop_front() {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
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
