/*
 * Checks the channel base class, through the fixture's AcceptAllChannel, against a fake device and
 * a message pump: what connect and disconnect record and undo, how reads wait, truncate and report
 * overflow, how writes pass through the pump thread as waited or unwaited messages, and how ioctls
 * are routed. Every test shares the fixture's device and pump, and several use holdWrites and
 * releaseWrites to keep the pump stuck inside one device write while the test acts. Many failures
 * are also checked through the last-error text the call stores.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "channel_fixture.h"
#include "hx/passthru/channels/receive_signal.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each PASSTHRU_MSG points into its own vector of capacity bytes, so storage must not be resized
// once built or the pointers in msgs dangle.
struct ReadBuffers {
    explicit ReadBuffers(size_t count, uint32_t capacity = 16)
        : storage(count, std::vector<uint8_t>(capacity)) {
        msgs.resize(count);
        for (size_t i = 0; i < count; ++i) {
            msgs[i].DataBuffer = storage[i].data();
            msgs[i].DataBufferSize = capacity;
        }
    }
    std::vector<std::vector<uint8_t>> storage;
    std::vector<PASSTHRU_MSG> msgs;
};

// ---- connect and disconnect ----------------------------------------------------------------------

TEST_F(ChannelTest, ConnectRecordsTheConnectionAndRefusesASecondOne) {
    ChannelContext context;
    context.device = &device;
    context.defaultBaudRate = 250000; // the CANDefaultBaudRate setting, not the rate asked for
    context.pump = &pump;
    auto channel = std::make_unique<AcceptAllChannel>(context);
    const uint32_t pins[] = {6, 14};
    // The rate asked for is 500000, yet baudRate reports 250000 from the context's default, and
    // the two pins come back in order as the resources.
    ASSERT_EQ(channel->vConnect(CAN, 0x800, 500000, 1, 2, pins, nullptr, nullptr, 0), STATUS_NOERROR);
    EXPECT_TRUE(channel->isConnected());
    EXPECT_EQ(channel->protocolId(), CAN);
    EXPECT_EQ(channel->connectFlags(), 0x800u);
    EXPECT_EQ(channel->deviceChannel(), 1u);
    EXPECT_EQ(channel->resources(), (std::vector<uint32_t>{6, 14}));
    EXPECT_EQ(channel->baudRate(), 250000u);
    EXPECT_TRUE(pump.running());

    // A second connect on a connected channel is refused before any device request, so the device
    // still has one open slot.
    EXPECT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), ERR_CHANNEL_IN_USE);
    EXPECT_EQ(device.openSlots(), 1u);
}

TEST_F(ChannelTest, ConnectWithoutDeviceIsRefused) {
    ChannelContext context;
    context.pump = &pump;
    AcceptAllChannel channel(context);
    // With no device in the context, connect fails with ERR_INVALID_DEVICE_ID instead of a device
    // status.
    EXPECT_EQ(channel.vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), ERR_INVALID_DEVICE_ID);
}

TEST_F(ChannelTest, ARefusedConnectLeavesNothingBehind) {
    device.connectResult = ERR_NOT_SUPPORTED;
    auto channel = makeChannel();
    // The device's refusal comes back as the status, no pump record is left, and a later write
    // fails with the "Referenced Data not found" text.
    EXPECT_EQ(channel->vConnect(0x10000, 0, 0, 1, 0, nullptr, nullptr, nullptr, 0), ERR_NOT_SUPPORTED);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(pump.empty());
    EXPECT_FALSE(pump.running());
    EXPECT_EQ(writeOne(*channel, {1}, 0), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Referenced Data not found");
}

TEST_F(ChannelTest, DisconnectOfANeverConnectedChannelFailsWithItsText) {
    auto channel = makeChannel();
    EXPECT_EQ(channel->vDisconnect(false), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Protocol never connected");
}

TEST_F(ChannelTest, DisconnectFreesTheSlotStopsThePumpAndAllowsAReconnect) {
    // After disconnect the protocol ID reads 0, the slot is freed and the pump has no record; a
    // reconnect on the same object then sends normally.
    auto channel = connectedChannel();
    ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_EQ(channel->protocolId(), 0u);
    EXPECT_EQ(device.openSlots(), 0u);
    EXPECT_TRUE(pump.empty());
    EXPECT_FALSE(pump.running());

    ASSERT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), STATUS_NOERROR);
    ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0}, 1000), STATUS_NOERROR);
    EXPECT_EQ(device.sent().size(), 1u);
}

TEST_F(ChannelTest, ARefusedDisconnectKeepsTheChannelUsableUnlessForced) {
    auto channel = connectedChannel();
    // A refused disconnect keeps the channel connected and writing; vDisconnect(true) then
    // succeeds despite the device's refusal.
    device.disconnectResult = ERR_FAILED;
    EXPECT_EQ(channel->vDisconnect(false), ERR_FAILED);
    EXPECT_TRUE(channel->isConnected());
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0}, 1000), STATUS_NOERROR);
    EXPECT_EQ(device.sent().size(), 1u);

    EXPECT_EQ(channel->vDisconnect(true), STATUS_NOERROR);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(pump.empty());
}

TEST_F(ChannelTest, DestroyingAConnectedChannelDisconnectsIt) {
    // Resetting the pointer runs the destructor, which frees the device slot and the pump record.
    auto channel = connectedChannel();
    channel.reset();
    EXPECT_EQ(device.openSlots(), 0u);
    EXPECT_TRUE(pump.empty());
}

// ---- read ----------------------------------------------------------------------------------------

TEST_F(ChannelTest, ReadWithoutTimeoutOnAnEmptyQueueAnswersBufferEmpty) {
    auto channel = connectedChannel();
    ReadBuffers out(1);
    uint32_t count = 1;
    // With a zero timeout and nothing queued the read returns at once and sets count to 0.
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count, 0u);
}

TEST_F(ChannelTest, ReadWakesWhenAFrameArrives) {
    auto channel = connectedChannel();
    // The frame arrives 50 ms into a read allowed 20 s, so a read that only ended at its timeout
    // would fail the 15 s check.
    std::thread reader([&] {
        std::this_thread::sleep_for(50ms);
        device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE8, 0x41});
    });
    ReadBuffers out(1);
    uint32_t count = 1;
    const auto start = Clock::now();
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 20000), STATUS_NOERROR);
    // Woken by the frame, not by the end of the time-out.
    EXPECT_LT(Clock::now() - start, 15s);
    reader.join();
    ASSERT_EQ(count, 1u);
    // DataSize is the frame's length, 5, and ProtocolID is the channel's protocol, not a field of
    // the delivered bytes.
    EXPECT_EQ(out.msgs[0].DataSize, 5u);
    EXPECT_EQ(out.msgs[0].ProtocolID, CAN);
    EXPECT_EQ(out.storage[0][4], 0x41);
}

TEST_F(ChannelTest, ReadEndsAtTheTimeoutWithWhatArrived) {
    auto channel = connectedChannel();
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE8});
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE9});
    ReadBuffers out(5);
    uint32_t count = 5;
    const auto start = Clock::now();
    // Two frames are queued but five were asked for, so the read keeps waiting until the 100 ms
    // timeout and then returns the two it has.
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 100), STATUS_NOERROR);
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out.storage[1][3], 0xE9);

    count = 1;
    // The first read emptied the queue, so this one ends at its 20 ms timeout with
    // ERR_BUFFER_EMPTY.
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 20), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count, 0u);
}

TEST_F(ChannelTest, AFirstMessageLargerThanTheBufferIsTakenTruncatedAndReported) {
    auto channel = connectedChannel();
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE8, 1, 2, 3, 4});
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE9});
    // The first buffer holds 6 bytes pre-filled with 0xAA but claims a size of 5, so it shows
    // exactly how many bytes the read may write.
    ReadBuffers out(2, 6);
    out.storage[0].assign(6, 0xAA);
    out.msgs[0].DataBufferSize = 5;
    uint32_t count = 2;
    // The 8-byte frame is cut to the first 5 bytes, the sixth stays 0xAA, DataSize still reports
    // 8, and the second frame is taken too.
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 0), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u); // the whole batch was taken from the queue
    EXPECT_EQ(out.msgs[0].DataSize, 8u);
    EXPECT_EQ(out.storage[0], (std::vector<uint8_t>{0, 0, 7, 0xE8, 1, 0xAA}));

    count = 1;
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 0), ERR_BUFFER_EMPTY);
}

TEST_F(ChannelTest, ReceiveOverflowKeepsTheNewestAndIsReportedOnce) {
    auto channel = connectedChannel();
    // Frame i carries i in bytes 4 and 5, high byte first. Of 4129 frames the queue keeps the
    // newest 4128: 3 read here plus 4125 below.
    for (uint32_t i = 0; i < 4129; ++i) {
        device.deliver(channel->deviceChannel(),
                       {0, 0, 7, 0xE8, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF)});
    }
    ReadBuffers out(4128);
    uint32_t count = 3;
    // Only the first read after the loss reports ERR_BUFFER_OVERFLOW, and it still returns its 3
    // frames starting at frame 1.
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 0), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(out.storage[0][5], 1); // frame 0 was dropped

    count = 4128;
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 0), STATUS_NOERROR);
    EXPECT_EQ(count, 4125u);
    // The last of the 4125 is frame 4128, the newest one delivered, so no late frame was dropped.
    EXPECT_EQ(out.storage[4124][4], 4128 >> 8);
    EXPECT_EQ(out.storage[4124][5], 4128 & 0xFF);
}

TEST_F(ChannelTest, AnArrivalRaisesTheReceiveSignalAndMarksTheChannelReady) {
    auto quiet = connectedChannel();
    ChannelContext context;
    context.device = &device;
    context.pump = &pump;
    AcceptAllChannel busy(context);
    ASSERT_EQ(busy.vConnect(0x8011, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), STATUS_NOERROR);
    EXPECT_FALSE(busy.hasReceivedMessages());

    // The receive signal is a single shared object whose generation counter moves on each arrival;
    // waitForChange returns true once it differs from seen before the deadline.
    CReceiveSignal& signal = CReceiveSignal::shared();
    const uint64_t seen = signal.generation();
    std::thread reader([&] {
        std::this_thread::sleep_for(20ms);
        device.deliver(busy.deviceChannel(), {0, 0, 7, 0xE8});
    });
    EXPECT_TRUE(signal.waitForChange(seen, Clock::now() + 20s));
    reader.join();
    // Only the channel that got the frame is marked ready, so the mark is per channel while the
    // signal is shared.
    EXPECT_TRUE(busy.hasReceivedMessages());
    EXPECT_FALSE(quiet->hasReceivedMessages());

    const uint64_t now = signal.generation();
    EXPECT_FALSE(signal.waitForChange(now, Clock::now() + 10ms)); // nothing more arrived
}

TEST_F(ChannelTest, ReadRefusesAMissingArray) {
    auto channel = connectedChannel();
    uint32_t count = 1;
    // A null message array fails with ERR_FAILED and the "Buffer supplied is not big enough" text.
    EXPECT_EQ(channel->vReadMsgs(nullptr, &count, 0), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Buffer supplied is not big enough");
}

TEST_F(ChannelTest, FramesAfterDisconnectAreNotQueued) {
    auto channel = connectedChannel();
    const uint32_t slot = channel->deviceChannel();
    ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    // A late frame for the old slot must not reach the channel.
    CProtocolBase::ReceiveCallback(nullptr, channel.get());
    PASSTHRU_MSG late{};
    CProtocolBase::ReceiveCallback(&late, channel.get());
    ASSERT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), STATUS_NOERROR);
    EXPECT_EQ(channel->deviceChannel(), slot);
    ReadBuffers out(1);
    uint32_t count = 1;
    EXPECT_EQ(channel->vReadMsgs(out.msgs.data(), &count, 0), ERR_BUFFER_EMPTY);
}

// ---- write ---------------------------------------------------------------------------------------

TEST_F(ChannelTest, AWaitedWriteReturnsTheDeviceResultOfItsMessage) {
    auto channel = connectedChannel();
    // As the two results show, the fake device refuses a message whose last byte is 2, and a
    // waited write returns that refusal.
    device.failLastByte = 2;
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 1}, 2000), STATUS_NOERROR);
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 2}, 2000), ERR_INVALID_MSG);

    const auto sent = device.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0, 0, 7, 0xE0, 1}));
    EXPECT_EQ(sent[0].rxStatus, 0u);  // the sender waits
    EXPECT_GT(sent[0].timestamp, 0u); // with the time it has left
}

// A write the device refuses on the pump's thread is logged there; the application's last-error
// text stays what its own last call stored.
TEST_F(ChannelTest, APumpWriteFailureLeavesTheApplicationsLastErrorText) {
    auto channel = connectedChannel();
    // The unwaited write returns before the pump sends it, so its failure happens on the pump
    // thread; the waited write after it only succeeds once the pump has moved past that failure.
    device.failLastByte = 9;
    setLastErrorText("Function call successful");
    ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 9}, 0), STATUS_NOERROR);
    ASSERT_TRUE(device.waitForSent(1));
    ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 1}, 1000), STATUS_NOERROR); // the pump is past the failure
    EXPECT_EQ(lastErrorText(), "Function call successful");
}

TEST_F(ChannelTest, AnUnwaitedBatchIsQueuedInOrderAndMarkedAsNotWaitedFor) {
    auto channel = connectedChannel();
    OwnedMsg a({0, 0, 7, 0xE0, 1});
    OwnedMsg b({0, 0, 7, 0xE0, 2});
    OwnedMsg c({0, 0, 7, 0xE0, 3});
    PASSTHRU_MSG batch[] = {a.msg, b.msg, c.msg};
    uint32_t count = 3;
    const auto start = Clock::now();
    // Each unwaited message gets RxStatus 1 and Timestamp 0 written back into the caller's array,
    // and the device receives the same marking.
    ASSERT_EQ(channel->vWriteMsgs(batch, &count, 0), STATUS_NOERROR);
    EXPECT_GE(Clock::now() - start, 100ms); // paced: a pause between consecutive messages
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(batch[2].RxStatus, 1u);
    EXPECT_EQ(batch[2].Timestamp, 0u);

    ASSERT_TRUE(device.waitForSent(3));
    const auto sent = device.sent();
    EXPECT_EQ(sent[0].data.back(), 1);
    EXPECT_EQ(sent[2].data.back(), 3);
    EXPECT_EQ(sent[2].rxStatus, 1u);
}

TEST_F(ChannelTest, AWaitedWriteTimesOutOnASlowDeviceAndTheMessageStillGoesOut) {
    auto channel = connectedChannel();
    device.holdWrites();
    // Writes are held, so the waited write gives up at 50 ms with ERR_TIMEOUT, yet the message
    // stays queued and goes out after release.
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0}, 50), ERR_TIMEOUT);
    device.releaseWrites();
    EXPECT_TRUE(device.waitForSent(1));
}

TEST_F(ChannelTest, AWaitedWriteWaitsForEarlierUnwaitedMessagesFirst) {
    auto channel = connectedChannel();
    device.holdWrites();
    ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 1}, 0), STATUS_NOERROR);
    ASSERT_TRUE(device.waitForWritesStarted(1));
    // The earlier message is still with the device, so the waited one runs out of time before it is
    // even queued: it never goes out.
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 2}, 50), ERR_TIMEOUT);
    device.releaseWrites();
    // Only messages 1 and 3 reach the device; message 2 timed out before it was queued.
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 3}, 10000), STATUS_NOERROR);
    EXPECT_EQ(sentTags(), (std::vector<uint8_t>{1, 3}));
}

TEST_F(ChannelTest, DisconnectReleasesAWriterWaitingForItsMessage) {
    auto busy = connectedChannel();
    auto channel = connectedChannel();
    device.holdWrites();
    // busy's unwaited message keeps the pump inside the device, so channel's waited write can only
    // queue behind it.
    ASSERT_EQ(writeOne(*busy, {0, 0, 7, 0xE0, 1}, 0), STATUS_NOERROR);
    ASSERT_TRUE(device.waitForWritesStarted(1)); // the pump is held in the other channel's write
    std::future<uint32_t> waited = std::async(std::launch::async, [&] {
        return writeOne(*channel, {0, 0, 7, 0xE0, 2}, 60000);
    });
    ASSERT_EQ(waited.wait_for(100ms), std::future_status::timeout); // queued, waiting to be sent

    // Disconnecting channel drops its queued message and releases the waiting writer with
    // ERR_FAILED, long before its 60 s timeout.
    EXPECT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready) << "the writer still waits";
    EXPECT_EQ(waited.get(), ERR_FAILED);
    device.releaseWrites();
    EXPECT_EQ(writeOne(*busy, {0, 0, 7, 0xE0, 3}, 10000), STATUS_NOERROR);
    // Message 2 never went out; busy's later message follows its first one.
    EXPECT_EQ(sentTags(), (std::vector<uint8_t>{1, 3}));
}

TEST_F(ChannelTest, ARefusedDisconnectStillDropsWhatWasQueued) {
    auto channel = connectedChannel();
    device.holdWrites();
    // Message 1 is held inside the device while messages 2 and 3 stay queued behind it.
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, tag}, 0), STATUS_NOERROR);
        if (tag == 1) {
            ASSERT_TRUE(device.waitForWritesStarted(1)); // message 1 is with the device
        }
    }
    device.disconnectResult = ERR_FAILED;
    std::future<uint32_t> disconnect =
        std::async(std::launch::async, [&] { return channel->vDisconnect(false); });
    // The queue is cleared before the pump record is taken out.
    ASSERT_TRUE(pump.removing.wait(20s));
    device.releaseWrites();
    ASSERT_EQ(disconnect.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(disconnect.get(), ERR_FAILED);
    ASSERT_TRUE(channel->isConnected());
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0, 4}, 10000), STATUS_NOERROR);
    // Messages 2 and 3 were dropped even though the disconnect failed and the channel stayed
    // connected.
    EXPECT_EQ(sentTags(), (std::vector<uint8_t>{1, 4}));
}

TEST_F(ChannelTest, ARefusedDisconnectThatCannotRejoinThePumpLeavesTheChannelDisconnected) {
    auto channel = connectedChannel();
    device.disconnectResult = ERR_FAILED;
    // After the device refuses the disconnect the channel tries to rejoin the pump; refuseAdds
    // makes that fail, so it must end disconnected.
    pump.refuseAdds = true;
    EXPECT_EQ(channel->vDisconnect(false), ERR_FAILED);
    // Nothing would send its messages any more, so it must not take any.
    EXPECT_FALSE(channel->isConnected());
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0}, 0), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Referenced Data not found");
}

TEST_F(ChannelTest, AFrameForASlotTheDeviceKeptReachesNobodyOnceTheChannelIsGone) {
    struct Probe {
        std::atomic<int> frames{0};
    } probe;
    // The unary plus turns the captureless lambda into a plain function pointer; it counts the
    // frames that reach the connect-time callback through the probe context.
    const DeviceRxCallback count =
        +[](PASSTHRU_MSG*, void* context) { ++static_cast<Probe*>(context)->frames; };
    auto channel = makeChannel();
    ASSERT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, count, &probe, 0), STATUS_NOERROR);
    const uint32_t slot = channel->deviceChannel();
    device.deliver(slot, {1});
    ASSERT_EQ(probe.frames, 1);

    device.disconnectResult = ERR_FAILED;
    // The device refuses, so the destructor's forced disconnect leaves the device holding the
    // slot, and a frame delivered there later must not reach the callback.
    channel.reset(); // disconnects by force; the device keeps the slot
    ASSERT_EQ(device.openSlots(), 1u);
    device.deliver(slot, {2});
    EXPECT_EQ(probe.frames, 1);
}

TEST_F(ChannelTest, WriteRefusesARecordLargerThanItsBufferBeforeQueueingIt) {
    auto channel = connectedChannel();
    // DataSize 12 claims more than the 11-byte buffer, so the write is refused with count 0,
    // nothing is queued, and the next write is sent alone.
    OwnedMsg owned(std::vector<uint8_t>(11));
    owned.msg.DataSize = 12;
    uint32_t count = 1;
    EXPECT_EQ(channel->vWriteMsgs(&owned.msg, &count, 0), ERR_INVALID_MSG);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(writeOne(*channel, {0, 0, 7, 0xE0}, 2000), STATUS_NOERROR);
    EXPECT_EQ(device.sent().size(), 1u);
}

TEST_F(ChannelTest, AFullTransmitQueueAnswersBufferFull) {
    auto channel = connectedChannel();
    device.holdWrites();
    // The pump takes this message and is held in the device, so the loop below fills the queue
    // with exactly kMessageQueueCapacity messages.
    ASSERT_EQ(writeOne(*channel, {0}, 0), STATUS_NOERROR); // taken by the pump, held by the device
    ASSERT_TRUE(device.waitForWritesStarted(1));
    for (size_t i = 0; i < kMessageQueueCapacity; ++i) {
        ASSERT_EQ(writeOne(*channel, {1}, 0), STATUS_NOERROR);
    }
    EXPECT_EQ(writeOne(*channel, {2}, 0), ERR_BUFFER_FULL);
    // Releasing the writes lets the pump drain the full queue before the fixture is torn down.
    device.releaseWrites();
}

// ---- ioctl ---------------------------------------------------------------------------------------

TEST_F(ChannelTest, IoctlsGoToTheDeviceWithTheDeviceChannel) {
    auto channel = connectedChannel();
    EXPECT_EQ(channel->vIoctl(0x800C, nullptr, nullptr), STATUS_NOERROR);
    const auto ioctls = device.ioctls();
    ASSERT_EQ(ioctls.size(), 1u);
    // The device records the ioctl as a pair of the channel's device slot and the ioctl ID.
    EXPECT_EQ(ioctls[0], std::make_pair(channel->deviceChannel(), 0x800Cu));
}

TEST_F(ChannelTest, RepeatQueriesWithoutARepeatSetAnswerInvalidMsgId) {
    auto channel = connectedChannel();
    uint32_t repeatId = 1;
    uint32_t status = 0;
    // With no repeat set, query and stop both answer ERR_INVALID_MSG_ID, store the repeat failure
    // text, and send no ioctl to the device.
    EXPECT_EQ(channel->vIoctl(QUERY_REPEAT_MESSAGE, &repeatId, &status), ERR_INVALID_MSG_ID);
    EXPECT_EQ(channel->vIoctl(STOP_REPEAT_MESSAGE, &repeatId, nullptr), ERR_INVALID_MSG_ID);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Repeat message failed ");
    EXPECT_TRUE(device.ioctls().empty());
}

TEST_F(ChannelTest, SetOperationsWithoutTheirSetAnswerAsNothingWasStarted) {
    auto channel = connectedChannel();
    // A filter, periodic or logical-channel stop without its set answers the same status as
    // stopping an ID that was never started.
    EXPECT_EQ(channel->vStopMsgFilter(1), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(channel->vStopPeriodicMsg(1), ERR_INVALID_MSG_ID);
    EXPECT_EQ(channel->vLogicalChannelDisConnect(2), ERR_INVALID_CHANNEL_ID);
}

} // namespace
} // namespace hx::passthru::test
