// The completion channel: first in, first out, however sends and receives
// interleave, and closing drops what waits.
#include "run/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace runner {
namespace {

using namespace std::chrono_literals;

// Values are strings long enough to live on the heap, so a value moved
// twice or dropped in the wrong place shows as a wrong text.
std::string value(int i) { return "value number " + std::to_string(i) + " of the channel test"; }

TEST(Channel, ValuesComeOutInSendOrderWhateverTheBacklog) {
    struct Case {
        int backlog;  // values kept waiting while the rest pass through
        int total;
    };
    const Case cases[] = {{0, 5}, {1, 200}, {3, 1000}, {40, 1000}, {1000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("backlog " + std::to_string(c.backlog));
        auto [sender, receiver] = Channel<std::string>::make();
        int sent = 0;
        int received = 0;
        while (sent < c.backlog) ASSERT_TRUE(sender.send(value(sent++)));
        while (received < c.total) {
            if (sent < c.total) {
                ASSERT_TRUE(sender.send(value(sent++)));
            }
            ASSERT_EQ(receiver.recv(), value(received));
            ++received;
        }
        EXPECT_EQ(receiver.recv_timeout(0ms), std::nullopt);
    }
}

TEST(Channel, MoveOnlyValuesAndClosing) {
    auto [sender, receiver] = Channel<std::unique_ptr<int>>::make();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(sender.send(std::make_unique<int>(i)));
    for (int i = 0; i < 18; ++i) ASSERT_EQ(*receiver.recv(), i);
    receiver.close();
    EXPECT_FALSE(sender.send(std::make_unique<int>(99)));
    EXPECT_EQ(receiver.recv_timeout(0ms), std::nullopt);
}

// A receiver that sleeps is woken by every send from another thread: values
// bounce between two threads many times, each side sleeping in its receive
// until the other sends (a lost wake-up shows as a value not received in
// time).
TEST(Channel, ASleepingReceiverIsWokenByEachSendFromAnotherThread) {
    auto [to_echo, echo_in] = Channel<int>::make();
    auto [to_main, main_in] = Channel<int>::make();
    constexpr int kRounds = 2000;
    std::thread echo([&echo_in = echo_in, &to_main = to_main] {
        for (int i = 0; i < kRounds; ++i) {
            const std::optional<int> got = echo_in.recv_timeout(10s);
            if (!got) return;
            (void)to_main.send(*got + 1);
        }
    });
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(to_echo.send(i));
        const std::optional<int> back = i % 2 == 0 ? main_in.recv_timeout(10s) : std::optional<int>(main_in.recv());
        if (back != i + 1) ++lost;
    }
    echo.join();
    EXPECT_EQ(lost, 0);
}

TEST(Channel, ATimedReceiveWaitsItsLimitOrForTheValue) {
    auto [sender, receiver] = Channel<int>::make();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.recv_timeout(30ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // A value sent while the receiver waits ends the wait long before its
    // limit; no limit is too long.
    std::thread late([&sender = sender] {
        std::this_thread::sleep_for(20ms);
        (void)sender.send(7);
    });
    EXPECT_EQ(receiver.recv_timeout(std::chrono::hours(24 * 365 * 1000)), 7);
    late.join();
}

}  // namespace
}  // namespace runner
