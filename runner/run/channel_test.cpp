// The completion channel: first in, first out, however sends and receives
// interleave, and closing drops what waits.
#include "run/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace runner
