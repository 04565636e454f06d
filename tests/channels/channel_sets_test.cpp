/*
 * Tests how a channel uses the set factories in its context for filters, periodic messages,
 * repeats and logical channels. ChannelSetsTest uses fake factories that record into a SetJournal,
 * while LibrarySetsTest uses the library's own factories over the fixture's FakeDevice. Each test
 * builds a channel with the fixture's device and pump, connects it, then drives the sets through
 * vStartMsgFilter, vIoctl and vStartPeriodicMsg. It feeds frames in through device.deliver and
 * counts queued frames with pending. ClearingChannel lifts clearPeriodicSet and destroyFilterSet
 * into public view, so tests can free sets while the channel stays connected. Some tests run a
 * second thread that delivers frames or holds a device request, to check that receiving never
 * waits on set work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "channel_fixture.h"
#include "fake_sets.h"
#include "hx/passthru/channels/library_sets.h"
#include "hx/passthru/channels/protocol_manager.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;

// A bus class's view of the base: it may clear the periodic messages (ioctl 0x09).
class ClearingChannel : public CProtocolBase {
public:
    using CProtocolBase::clearPeriodicSet;
    using CProtocolBase::CProtocolBase;
    using CProtocolBase::destroyFilterSet;
};

class ChannelSetsTest : public ChannelTest {
protected:
    // Unlike the fixture's makeChannel, this puts the test's set factories into the context and
    // sets no default baud rate; the channel comes back unconnected.
    std::unique_ptr<ClearingChannel> channelWithSets() {
        ChannelContext context;
        context.device = &device;
        context.pump = &pump;
        context.sets = &sets;
        return std::make_unique<ClearingChannel>(context);
    }
    // Builds three repeat messages over one caller-owned buffer, with interval 250 and condition
    // 1. The returned setup points into bytes, so bytes must outlive it.
    static REPEAT_MSG_SETUP repeatSetup(uint8_t (&bytes)[12]) {
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = 250;
        setup.Condition = 1;
        for (uint32_t i = 0; i < 3; ++i) {
            setup.RepeatMsgData[i].DataBuffer = bytes;
            setup.RepeatMsgData[i].DataBufferSize = sizeof bytes;
            // The sizes come out as 6, 7 and 8, so the three messages can be told apart in the
            // journal; StartRepeatMakesTheSetsAndHandsOverTheSetup expects {250, 1, 6, 7, 8}.
            setup.RepeatMsgData[i].DataSize = 6 + i;
        }
        return setup;
    }
    // Uses the same arguments as the fixture's connectedChannel, but returns the status so a test
    // can expect a failure.
    static uint32_t connect(CProtocolBase& channel) {
        return channel.vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0);
    }
    // Drains the receive queue one message at a time with a zero wait and returns how many were
    // read. It consumes what it counts, so a second call returns 0 unless new frames arrive. The
    // 8-byte buffer covers every frame these tests deliver.
    static uint32_t pending(CProtocolBase& channel) {
        uint8_t data[8];
        PASSTHRU_MSG out{};
        out.DataBuffer = data;
        out.DataBufferSize = sizeof data;
        uint32_t count = 1;
        uint32_t taken = 0;
        // count is set only once. The loop continues only while a read reports exactly one
        // message, so a successful read of zero ends it.
        while (channel.vReadMsgs(&out, &count, 0) == STATUS_NOERROR && count == 1) {
            ++taken;
        }
        return taken;
    }

    // journal is declared before sets because sets is initialised from it; reordering the two
    // members would hand the factories an unconstructed journal.
    SetJournal journal;
    ChannelSetFactories sets = fakeSetFactories(journal);
};

TEST_F(ChannelSetsTest, FramesAreQueuedOnlyWhenTheFilterSetAsksForThem) {
    auto channel = channelWithSets();
    ASSERT_EQ(connect(*channel), STATUS_NOERROR);
    const uint32_t slot = channel->deviceChannel();
    device.deliver(slot, {0x11});
    // Without a filter set the callback drops every frame.
    EXPECT_EQ(pending(*channel), 0u); // no filter set: nothing is queued

    // With the journal passing first byte 0x22, of the two frames below only the second is queued,
    // so pending counts 1.
    journal.passFirstDataByte = 0x22;
    uint8_t bytes[4] = {};
    PASSTHRU_MSG mask{}, pattern{};
    mask.DataBuffer = pattern.DataBuffer = bytes;
    uint32_t filterId = 0;
    ASSERT_EQ(channel->vStartMsgFilter(1, &mask, &pattern, nullptr, &filterId), STATUS_NOERROR);
    // 7 is the ID the fake filter set hands out.
    EXPECT_EQ(filterId, 7u);
    device.deliver(slot, {0x11});
    device.deliver(slot, {0x22});
    EXPECT_EQ(pending(*channel), 1u);
    EXPECT_EQ(channel->vStopMsgFilter(7), STATUS_NOERROR);
    // ID 8 was never handed out, so stopping it is refused.
    EXPECT_EQ(channel->vStopMsgFilter(8), ERR_INVALID_FILTER_ID);
}

TEST_F(ChannelSetsTest, SetsAreMadeForTheDeviceChannelAndStoppedAtDisconnect) {
    auto channel = channelWithSets();
    ASSERT_EQ(connect(*channel), STATUS_NOERROR);
    PASSTHRU_MSG msg{};
    uint8_t bytes[4] = {};
    msg.DataBuffer = bytes;
    uint32_t id = 0;
    ASSERT_EQ(channel->vStartMsgFilter(1, &msg, &msg, nullptr, &id), STATUS_NOERROR);
    ASSERT_EQ(channel->vStartPeriodicMsg(&msg, &id, 100), STATUS_NOERROR);
    // The slot is read while the channel is still connected, before the disconnect below frees it.
    const uint32_t slot = channel->deviceChannel();

    ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    // One disconnect must stop everything once: filters, periodic messages and the lists go
    // exactly one time each. Afterwards the filter set is gone and periodic ID 1 is unknown.
    EXPECT_EQ(journal.createdForDeviceChannel, std::vector<uint32_t>(3, slot)); // periodic, logical, filter
    EXPECT_EQ(journal.filterStopAll, 1);
    EXPECT_EQ(journal.periodicStopAll, 1);
    EXPECT_EQ(journal.listsDestroyed, 1);
    EXPECT_EQ(channel->filterSet(), nullptr);
    EXPECT_EQ(channel->vStopPeriodicMsg(1), ERR_INVALID_MSG_ID);
}

// The periodic set is made during connect, so its failure must undo the rest of connect. No device
// slot stays open and the pump holds no record and does not run.
TEST_F(ChannelSetsTest, AConnectWhosePeriodicSetCannotBeMadeLeavesNothingBehind) {
    journal.failPeriodicCreation = true;
    auto channel = channelWithSets();
    EXPECT_EQ(connect(*channel), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Unable to Create Periodic");
    EXPECT_FALSE(channel->isConnected());
    EXPECT_EQ(device.openSlots(), 0u);
    EXPECT_TRUE(pump.empty());
    EXPECT_FALSE(pump.running());
}

TEST_F(ChannelSetsTest, StartRepeatMakesTheSetsAndHandsOverTheSetup) {
    auto channel = channelWithSets();
    ASSERT_EQ(connect(*channel), STATUS_NOERROR);
    uint8_t bytes[12] = {};
    REPEAT_MSG_SETUP setup = repeatSetup(bytes);
    uint32_t repeatId = 0;
    // The repeat is handled entirely by the sets: the ID starts at 1, the journal holds the
    // setup's five values, and the device receives no ioctl.
    ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR);
    EXPECT_EQ(repeatId, 1u);
    EXPECT_EQ(journal.repeatArgs, (std::vector<uint32_t>{250, 1, 6, 7, 8}));
    uint32_t status = 0;
    EXPECT_EQ(channel->vIoctl(QUERY_REPEAT_MESSAGE, &repeatId, &status), STATUS_NOERROR);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(device.ioctls().empty()); // none of these reached the device

    ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    EXPECT_EQ(journal.repeatStopAll, 1);
}

TEST_F(ChannelSetsTest, ClearingThePeriodicMessagesLeavesNothingUsingAFreedSet) {
    auto channel = channelWithSets();
    ASSERT_EQ(connect(*channel), STATUS_NOERROR);
    uint8_t bytes[12] = {};
    REPEAT_MSG_SETUP setup = repeatSetup(bytes);
    uint32_t repeatId = 0;
    ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR);

    // Repeats send through the periodic set, so the journal must show the repeats stopped along
    // with the periodic messages. Afterwards the repeat ID is unknown.
    channel->clearPeriodicSet();
    EXPECT_EQ(journal.repeatStopAll, 1); // the repeats, which send through the periodic set, first
    EXPECT_EQ(journal.periodicStopAll, 1);
    uint32_t status = 0;
    EXPECT_EQ(channel->vIoctl(QUERY_REPEAT_MESSAGE, &repeatId, &status), ERR_INVALID_MSG_ID);
    // The logical channels and new periodic messages go on working.
    EXPECT_EQ(channel->vIoctl(GET_CONFIG, nullptr, nullptr, 2), STATUS_NOERROR);
    uint32_t msgId = 0;
    // A new periodic message after the clear must still be accepted. The frame delivered next
    // exercises the receive path once more before disconnect checks that no freed set was touched.
    EXPECT_EQ(channel->vStartPeriodicMsg(&setup.RepeatMsgData[0], &msgId, 100), STATUS_NOERROR);
    device.deliver(channel->deviceChannel(), {1});
    ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    EXPECT_EQ(journal.usedFreedPeriodic, 0);
}

// Stress test: one thread delivers passing frames without pause, while the test thread makes and
// frees the filter set and the periodic set 200 times. Each round drains the queue with pending;
// at the end the journal must show no use of a freed periodic set.
TEST_F(ChannelSetsTest, FramesKeepArrivingWhileTheSetsComeAndGo) {
    auto channel = channelWithSets();
    ASSERT_EQ(connect(*channel), STATUS_NOERROR);
    journal.passFirstDataByte = 0x22;
    const uint32_t slot = channel->deviceChannel();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            device.deliver(slot, {0x22, 1});
        }
    });
    uint8_t bytes[12] = {};
    REPEAT_MSG_SETUP setup = repeatSetup(bytes);
    PASSTHRU_MSG& msg = setup.RepeatMsgData[0];
    for (int round = 0; round < 200; ++round) {
        uint32_t id = 0;
        ASSERT_EQ(channel->vStartMsgFilter(PASS_FILTER, &msg, &msg, nullptr, &id), STATUS_NOERROR);
        ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &id), STATUS_NOERROR);
        pending(*channel);
        channel->clearPeriodicSet();
        channel->destroyFilterSet();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(journal.usedFreedPeriodic, 0);
}

// A channel that was never connected and one that was connected and then disconnected must both
// refuse every case below. Each refusal must be ERR_FAILED with the same text, reach no device
// ioctl, and open no slot.
TEST_F(ChannelSetsTest, OperationsOnAChannelThatIsNotConnectedAreRefused) {
    uint8_t bytes[12] = {};
    REPEAT_MSG_SETUP setup = repeatSetup(bytes);
    PASSTHRU_MSG& msg = setup.RepeatMsgData[0];
    uint32_t id = 0;
    struct Case {
        const char* what;
        std::function<uint32_t(CProtocolBase&)> call;
    };
    // The cases capture setup, msg and id by reference, so they are only valid inside this test.
    const Case cases[] = {
        {"device ioctl", [&](CProtocolBase& c) { return c.vIoctl(0x800C, nullptr, &id); }},
        {"start repeat", [&](CProtocolBase& c) { return c.vIoctl(START_REPEAT_MESSAGE, &setup, &id); }},
        {"periodic", [&](CProtocolBase& c) { return c.vStartPeriodicMsg(&msg, &id, 100); }},
        {"periodic of a channel", [&](CProtocolBase& c) { return c.vStartPeriodicMsg(&msg, &id, 100, 1); }},
        {"filter",
         [&](CProtocolBase& c) { return c.vStartMsgFilter(PASS_FILTER, &msg, &msg, nullptr, &id); }},
    };
    auto never = channelWithSets();
    auto former = channelWithSets();
    ASSERT_EQ(connect(*former), STATUS_NOERROR);
    ASSERT_EQ(former->vDisconnect(false), STATUS_NOERROR);
    for (CProtocolBase* channel :
         {static_cast<CProtocolBase*>(never.get()), static_cast<CProtocolBase*>(former.get())}) {
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(*channel), ERR_FAILED) << c.what;
            EXPECT_EQ(lastErrorText(), "ProtocolBase : Protocol never connected") << c.what;
        }
    }
    EXPECT_TRUE(device.ioctls().empty());
    EXPECT_EQ(device.openSlots(), 0u);
}

// Removing the periodic factory before the channel is built still lets connect succeed, unlike
// failPeriodicCreation. The first repeat start then fails with the same text.
TEST_F(ChannelSetsTest, StartRepeatWithoutAPeriodicSetFails) {
    sets.periodic = nullptr;
    auto channel = channelWithSets();
    ASSERT_EQ(connect(*channel), STATUS_NOERROR);
    REPEAT_MSG_SETUP setup{};
    uint32_t repeatId = 0;
    EXPECT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "ProtocolBase : Unable to Create Periodic");
}

// The manager makes the physical CAN channel and the logical ISO15765 channel from one plain
// factory. The context carries no device, because createChannel is given the device. The logical
// channel is tied to its parent only through vLogicalChannelConnect on the physical channel.
TEST_F(ChannelSetsTest, TheManagerFindsTheParentOfALogicalChannel) {
    CChannelFactory factory;
    const ChannelCreator plain = [](const ChannelContext& context, uint32_t) {
        return std::make_unique<CProtocolBase>(context);
    };
    factory.registerPhysical(CAN, plain);
    factory.registerLogical(ISO15765, plain);
    ChannelContext context;
    context.pump = &pump;
    context.sets = &sets;
    CProtocolManager manager(context, factory);

    uint32_t physical = 0;
    uint32_t logical = 0;
    ASSERT_EQ(manager.createChannel(CAN, &device, &physical, false), STATUS_NOERROR);
    ASSERT_EQ(connect(*manager.channel(physical)), STATUS_NOERROR);
    ASSERT_EQ(manager.createChannel(ISO15765, &device, &logical, true), STATUS_NOERROR);
    ISO15765_CHANNEL_DESCRIPTOR descriptor{};
    ASSERT_EQ(manager.channel(physical)->vLogicalChannelConnect(&descriptor, ISO15765, &logical),
              STATUS_NOERROR);

    // parentOf returns 0 for a physical channel, for ID 0, and for a logical channel after its
    // disconnect. A second disconnect of that logical ID is refused.
    EXPECT_EQ(manager.parentOf(logical), physical);
    EXPECT_EQ(manager.parentOf(physical), 0u);
    EXPECT_EQ(manager.parentOf(0), 0u);
    EXPECT_EQ(manager.channel(physical)->logicalChannels()->firstLogicalChannel(), logical);

    ASSERT_EQ(manager.channel(physical)->vLogicalChannelDisConnect(logical), STATUS_NOERROR);
    EXPECT_EQ(manager.parentOf(logical), 0u);
    EXPECT_EQ(manager.channel(physical)->vLogicalChannelDisConnect(logical), ERR_INVALID_CHANNEL_ID);
}

// The library's own sets on a channel: the device reader thread must not wait for a repeat start or
// stop that waits for the device.
class LibrarySetsTest : public ChannelSetsTest {
protected:
    // A test that stopped while a request was held would leave its thread waiting inside the
    // device. Requests are therefore released first, then the base releases held writes.
    void TearDown() override {
        device.releaseRequests();
        ChannelSetsTest::TearDown();
    }
    // Connects a channel on the library's own sets and starts a pass filter whose mask is all ones
    // over four bytes and whose pattern is 00 00 07 E8. Only frames that begin with those four
    // bytes are queued.
    std::unique_ptr<ClearingChannel> connected() {
        ChannelContext context;
        context.device = &device;
        context.pump = &pump;
        context.sets = &librarySets;
        auto channel = std::make_unique<ClearingChannel>(context);
        EXPECT_EQ(connect(*channel), STATUS_NOERROR);
        uint8_t mask[] = {0xFF, 0xFF, 0xFF, 0xFF};
        uint8_t pattern[] = {0, 0, 7, 0xE8};
        PASSTHRU_MSG m{CAN, 0, 0, 0, 0, 4, 0, mask, 4};
        PASSTHRU_MSG p{CAN, 0, 0, 0, 0, 4, 0, pattern, 4};
        uint32_t filterId = 0;
        EXPECT_EQ(channel->vStartMsgFilter(PASS_FILTER, &m, &p, nullptr, &filterId), STATUS_NOERROR);
        return channel;
    }
    // Repeats 0x7DF until 0x7E8 answers.
    static REPEAT_MSG_SETUP setupFor(uint8_t (&bytes)[3][5]) {
        const uint8_t content[3][5] = {
            {0, 0, 7, 0xDF, 0x3E}, {0xFF, 0xFF, 0xFF, 0xFF, 0}, {0, 0, 7, 0xE8, 0}};
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = 100;
        for (int i = 0; i < 3; ++i) {
            // The content rows are copied into the caller's bytes because the setup keeps pointers
            // to them, and the local table ends when the function returns.
            std::copy(std::begin(content[i]), std::end(content[i]), bytes[i]);
            setup.RepeatMsgData[i] = PASSTHRU_MSG{CAN, 0, 0, 0, 0, i == 0 ? 5u : 4u, 0, bytes[i], 5};
        }
        return setup;
    }
    ChannelSetFactories librarySets = librarySetFactories();
};

TEST_F(LibrarySetsTest, FramesAreQueuedWhileARepeatStartOrStopWaitsForTheDevice) {
    auto channel = connected();
    const uint32_t slot = channel->deviceChannel();
    uint8_t bytes[3][5];
    REPEAT_MSG_SETUP setup = setupFor(bytes);
    uint32_t repeatId = 0;

    // With requests held, the repeat start stops inside the device's periodic start; the wait
    // below confirms it has got there.
    device.holdRequests();
    std::future<uint32_t> starting = std::async(
        std::launch::async, [&] { return channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId); });
    ASSERT_TRUE(device.waitForPeriodicStartsEntered(1));
    // The frame is delivered from its own thread, so a reader that waited for the device would
    // show up as a two-second timeout rather than hang the test thread.
    std::future<void> delivered = std::async(std::launch::async, [&] {
        device.deliver(slot, {0, 0, 7, 0xE8, 1});
    });
    ASSERT_EQ(delivered.wait_for(2s), std::future_status::ready) << "the reader waited for the device";
    EXPECT_TRUE(channel->hasReceivedMessages());
    device.releaseRequests();
    ASSERT_EQ(starting.get(), STATUS_NOERROR);

    // The same check for a stop held in the device. At the end both delivered frames are in the
    // queue.
    device.holdRequests();
    std::future<uint32_t> stopping = std::async(
        std::launch::async, [&] { return channel->vIoctl(STOP_REPEAT_MESSAGE, &repeatId, nullptr); });
    ASSERT_TRUE(device.waitForPeriodicStopsEntered(1));
    std::future<void> during = std::async(std::launch::async, [&] {
        device.deliver(slot, {0, 0, 7, 0xE8, 2});
    });
    ASSERT_EQ(during.wait_for(2s), std::future_status::ready) << "the reader waited for the device";
    device.releaseRequests();
    EXPECT_EQ(stopping.get(), STATUS_NOERROR);
    EXPECT_EQ(pending(*channel), 2u);
}

// Clearing the periodic messages takes the repeats, which send through them, down too: their device
// periodic messages stop and their IDs are gone.
TEST_F(LibrarySetsTest, ClearingThePeriodicMessagesStopsTheRepeats) {
    auto channel = connected();
    uint8_t bytes[3][5];
    REPEAT_MSG_SETUP setup = setupFor(bytes);
    uint32_t repeatId = 0;
    uint32_t msgId = 0;
    ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR);
    ASSERT_EQ(channel->vStartPeriodicMsg(&setup.RepeatMsgData[0], &msgId, 100), STATUS_NOERROR);
    // One device periodic message comes from the repeat and one from vStartPeriodicMsg.
    ASSERT_EQ(device.periodics().size(), 2u);

    channel->clearPeriodicSet();
    EXPECT_TRUE(device.periodics().empty());
    uint32_t status = 0;
    EXPECT_EQ(channel->vIoctl(QUERY_REPEAT_MESSAGE, &repeatId, &status), ERR_INVALID_MSG_ID);
    // A response arriving now finds nothing to stop; a new repeat starts afresh.
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE8});
    // Repeat IDs start again at 1, and only the new repeat's periodic message runs on the device.
    ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR);
    EXPECT_EQ(repeatId, 1u);
    EXPECT_EQ(device.periodics().size(), 1u);
}

} // namespace
} // namespace hx::passthru::test
