#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "channel_fixture.h"

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;

// A pump record with its own queue, for driving the pump without channels.
struct Feed {
    Feed(FakeDevice& device, uint32_t slot)
        : queue(std::make_shared<CMessageQueue>()),
          tracker(std::make_shared<CTransmitTracker>()), record{queue, &device, tracker, slot, nullptr} {}
    void push(uint8_t tag) {
        OwnedMsg owned({tag});
        tracker->queued(queue->write(owned.msg).sequence);
    }
    std::shared_ptr<CMessageQueue> queue;
    std::shared_ptr<CTransmitTracker> tracker;
    PumpRecord record;
};

std::vector<std::pair<uint32_t, uint8_t>> order(const FakeDevice& device) {
    std::vector<std::pair<uint32_t, uint8_t>> result;
    for (const SentMessage& m : device.sent()) {
        result.emplace_back(m.slot, m.data.at(0));
    }
    return result;
}

template <typename T> bool finishes(std::future<T>& f) {
    return f.wait_for(20s) == std::future_status::ready;
}

TEST(WritePump, ServesChannelsRoundRobinOneMessageEachPerSweep) {
    FakeDevice device;
    CWritePump pump;
    Feed a(device, 1), b(device, 2), c(device, 3);
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        a.push(tag);
        b.push(tag);
        c.push(tag);
    }
    a.push(4);
    ASSERT_TRUE(pump.add(a.record));
    ASSERT_TRUE(pump.add(b.record));
    ASSERT_TRUE(pump.add(c.record));
    ASSERT_TRUE(pump.start(nullptr));
    ASSERT_TRUE(device.waitForSent(10));

    const std::vector<std::pair<uint32_t, uint8_t>> expected{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2},
                                                             {3, 2}, {1, 3}, {2, 3}, {3, 3}, {1, 4}};
    EXPECT_EQ(order(device), expected);
}

TEST(WritePump, RemovalWaitsForTheWriteUnderWayAndNothingOfTheRecordIsSentAfterIt) {
    FakeDevice device;
    CWritePump pump;
    Feed a(device, 1), b(device, 2);
    a.push(1);
    a.push(2);
    const uint32_t key = *pump.add(a.record);
    device.holdWrites();
    ASSERT_TRUE(pump.start(nullptr));
    ASSERT_TRUE(device.waitForWritesStarted(1));

    std::future<void> removal = std::async(std::launch::async, [&] { pump.remove(key); });
    EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout); // the device still writes message 1
    device.releaseWrites();
    ASSERT_TRUE(finishes(removal));

    // Once b's message is out the pump has swept past where a was; a's second message stayed put.
    b.push(9);
    ASSERT_TRUE(pump.add(b.record));
    pump.dataReady();
    ASSERT_TRUE(device.waitForSent(2));
    EXPECT_EQ(order(device), (std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {2, 9}}));
    EXPECT_EQ(a.queue->size(), 1u);
}

TEST(WritePump, StopsWhenTheLastRecordIsGoneAndStartsAgain) {
    FakeDevice device;
    CWritePump pump;
    Feed a(device, 1);
    const uint32_t key = *pump.add(a.record);
    ASSERT_TRUE(pump.start(nullptr));
    EXPECT_FALSE(pump.stopIfUnused());
    EXPECT_TRUE(pump.running());
    pump.remove(key);
    EXPECT_TRUE(pump.stopIfUnused());
    EXPECT_FALSE(pump.running());

    ASSERT_TRUE(pump.add(a.record));
    ASSERT_TRUE(pump.start(nullptr));
    a.push(5);
    pump.dataReady();
    EXPECT_TRUE(device.waitForSent(1));
}

TEST(WritePump, ADeviceWriteThatNeverReturnsHoldsUpNeitherDisconnectNorTheStop) {
    FakeDevice device;
    CWritePump pump(200ms, 200ms);
    ChannelContext context;
    context.device = &device;
    context.pump = &pump;
    AcceptAllChannel channel(context);
    const auto connect = [&] { return channel.vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0); };
    const auto queue = [&](uint8_t tag) {
        OwnedMsg owned({0, 0, 7, 0xE0, tag});
        uint32_t count = 1;
        return channel.vWriteMsgs(&owned.msg, &count, 0);
    };
    ASSERT_EQ(connect(), STATUS_NOERROR);
    device.holdWrites();
    ASSERT_EQ(queue(1), STATUS_NOERROR);
    ASSERT_TRUE(device.waitForWritesStarted(1));

    std::future<uint32_t> disconnect =
        std::async(std::launch::async, [&] { return channel.vDisconnect(false); });
    // Should the disconnect hang, the device write returns before the test ends.
    struct ReleaseAtEnd {
        FakeDevice& device;
        ~ReleaseAtEnd() { device.releaseWrites(); }
    } releaseAtEnd{device};
    ASSERT_EQ(disconnect.wait_for(20s), std::future_status::ready) << "disconnect hangs on the device write";
    EXPECT_EQ(disconnect.get(), STATUS_NOERROR);
    EXPECT_FALSE(channel.isConnected());
    EXPECT_FALSE(pump.running());

    // A channel connected while the old write still hangs is served once the device returns.
    ASSERT_EQ(connect(), STATUS_NOERROR);
    ASSERT_EQ(queue(2), STATUS_NOERROR);
    device.releaseWrites();
    ASSERT_TRUE(device.waitForSent(2));
    EXPECT_EQ(device.sent().back().data.back(), 2);
}

TEST_F(ChannelTest, ASlowDeviceWriteDoesNotHoldUpConnectOrDisconnectOfOtherChannels) {
    auto slow = connectedChannel();
    device.holdWrites();
    ASSERT_EQ(writeOne(*slow, {0, 0, 7, 0xE0}, 0), STATUS_NOERROR);
    ASSERT_TRUE(device.waitForWritesStarted(1));

    std::future<std::pair<uint32_t, uint32_t>> other = std::async(std::launch::async, [&] {
        auto channel = makeChannel();
        const uint32_t connected = channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0);
        const uint32_t disconnected = channel->vDisconnect(false);
        return std::make_pair(connected, disconnected);
    });
    ASSERT_TRUE(finishes(other)); // while the device is still busy with the slow channel's message
    EXPECT_EQ(other.get(), std::make_pair(STATUS_NOERROR, STATUS_NOERROR));
    EXPECT_TRUE(pump.running());
    device.releaseWrites();
    EXPECT_TRUE(device.waitForSent(1));
}

TEST_F(ChannelTest, DisconnectWhileThePumpWritesForTheChannelFreesTheSlotOnlyAfterTheWrite) {
    auto channel = connectedChannel();
    device.holdWrites();
    ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 1}, 0), STATUS_NOERROR);
    ASSERT_TRUE(device.waitForWritesStarted(1));
    ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 2}, 0), STATUS_NOERROR);

    std::future<uint32_t> disconnect =
        std::async(std::launch::async, [&] { return channel->vDisconnect(false); });
    ASSERT_TRUE(pump.removing.wait(20s));
    EXPECT_EQ(disconnect.wait_for(100ms), std::future_status::timeout) << "did not wait for the write";
    device.releaseWrites();
    ASSERT_TRUE(finishes(disconnect));
    EXPECT_EQ(disconnect.get(), STATUS_NOERROR);
    EXPECT_EQ(device.disconnectDuringWrite(), 0);
    EXPECT_EQ(device.writesToFreeSlot(), 0);
    EXPECT_EQ(device.sent().size(), 1u); // the queued second message was dropped with the channel
    EXPECT_FALSE(pump.running());
}

TEST_F(ChannelTest, FramesKeepArrivingWhileTheApplicationReadsWritesAndReconnects) {
    auto channel = connectedChannel();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The slot of a reconnected channel is again 1: the only channel of this device.
            device.deliver(1, {0, 0, 7, 0xE8, 1});
        }
    });
    std::vector<uint8_t> storage(16);
    PASSTHRU_MSG out{};
    out.DataBuffer = storage.data();
    out.DataBufferSize = 16;
    for (int round = 0; round < 20; ++round) {
        uint32_t count = 1;
        const uint32_t read = channel->vReadMsgs(&out, &count, 5000);
        EXPECT_TRUE(read == STATUS_NOERROR || read == ERR_BUFFER_OVERFLOW) << read;
        EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0}, 1000), STATUS_NOERROR);
        ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
        ASSERT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), STATUS_NOERROR);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(device.sent().size(), 20u);
}

} // namespace
} // namespace hx::passthru::test
