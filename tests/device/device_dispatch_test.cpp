// The receive dispatch on a scripted engine: records of each family decoded with every flag bit,
// delivery to every channel of the module with its own copy, malformed notifications dropped with
// the link kept, disconnect against a running callback, and J1939 address indications whose
// filters go out from the worker, never from the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "slot_fixture.h"

namespace hx::passthru::test {
namespace {

namespace modcmd = wire::modcmd;

using DispatchTest = SlotFixture;

// A record of the CAN families: [0 0][flags][transport][time stamp][data].
wire::Bytes canRecord(uint8_t flags, uint8_t transport, uint32_t time, const wire::Bytes& data) {
    wire::Bytes r{0, 0, flags, transport};
    wire::putU32(r, time);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// A record of the byte-oriented families: [0][flags][time stamp][data].
wire::Bytes byteRecord(uint8_t flags, uint32_t time, const wire::Bytes& data) {
    wire::Bytes r{0, flags};
    wire::putU32(r, time);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// An ISO 15765 batch: count, then each record with its length.
wire::Bytes batch(const std::vector<wire::Bytes>& records) {
    wire::Bytes b;
    wire::putU16(b, static_cast<uint16_t>(records.size()));
    for (const auto& r : records) {
        wire::putU16(b, static_cast<uint16_t>(r.size()));
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

wire::Bytes concat(wire::Bytes a, const wire::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const wire::Bytes kFrame = {0x00, 0x00, 0x07, 0xE8, 0x02, 0x50, 0x03};

uint8_t moduleOf(CDeviceZelmo& device, uint32_t slot) {
    CDeviceZelmo::SlotFacts facts;
    EXPECT_TRUE(device.ioctlSlotFacts(slot, &facts));
    return facts.moduleId;
}

TEST_F(DispatchTest, RecordFlagsBecomeStatusAndFlagsOfTheMessage) {
    struct Case {
        const char* what;
        uint32_t protocol;
        wire::Bytes notification;
        bool delivered;
        uint32_t protocolId;
        uint32_t rxStatus;
        uint32_t txFlags;
        size_t dataSize;
        uint32_t extraDataIndex;
    };
    const auto n = static_cast<uint32_t>(kFrame.size());
    const Case cases[] = {
        {"CAN received", 5, canRecord(0x00, 0, 0x01020304, kFrame), true, 5, 0, 0, n, n},
        {"CAN 29-bit", 5, canRecord(0x04, 0, 1, kFrame), true, 5, CAN_29BIT_ID, 0, n, n},
        {"CAN echo 29-bit", 5, canRecord(0x07, 0, 1, kFrame), true, 5, TX_MSG_TYPE | CAN_29BIT_ID,
         CAN_29BIT_ID, n, n},
        {"CAN echo", 5, canRecord(0x02, 0, 1, kFrame), true, 5, TX_MSG_TYPE, 0, n, n},
        {"CAN transmit done without echo: dropped", 5, canRecord(0x01, 0, 1, kFrame), false, 0, 0, 0, 0, 0},
        {"CAN another client's frame", 5, canRecord(0x40, 0, 1, kFrame), true, 5, 0x40000000, 0, n, n},
        {"CAN channel 2 keeps its id", 0x9001, canRecord(0x00, 0, 1, kFrame), true, 0x9001, 0, 0, n, n},
        {"fault-tolerant CAN", 0x9480, canRecord(0x08, 0, 1, kFrame), true, 0x9480, 0x20000, 0, n, n},
        {"CAN FD frame with rate switch", 0x9880, canRecord(0x18, 0, 1, kFrame), true, 0x9880, 0x180000, 0, n,
         n},
        {"CAN FD echo", 0x9880, canRecord(0x1A, 0, 1, kFrame), true, 0x9880, 0x180001, 0x180000, n, n},
        {"CAN FD bit 5", 0x9880, canRecord(0x20, 0, 1, kFrame), true, 0x9880, 0x200000, 0, n, n},
        {"CAN FD done without echo: dropped", 0x9880, canRecord(0x19, 0, 1, kFrame), false, 0, 0, 0, 0, 0},
        {"ISO 15765 raw frame reports CAN", 6, batch({canRecord(0x00, 0, 1, kFrame)}), true, 5, 0, 0, n, n},
        {"ISO 15765 message", 6, batch({canRecord(0x08, 1, 1, kFrame)}), true, 6, ISO15765_ADDR_TYPE, 0, n,
         n},
        {"ISO 15765 padding error", 6, batch({canRecord(0x10, 1, 1, kFrame)}), true, 6, 0x10, 0, n, n},
        {"ISO 15765 padded echo", 6, batch({canRecord(0x1E, 1, 1, kFrame)}), true, 6,
         TX_MSG_TYPE | CAN_29BIT_ID | ISO15765_ADDR_TYPE,
         CAN_29BIT_ID | ISO15765_ADDR_TYPE | ISO15765_FRAME_PAD, n, n},
        {"ISO 15765 transmit indication", 6, batch({canRecord(0x20, 1, 1, kFrame)}), true, 6, 0x09, 0, n, n},
        // A first frame is announced with the identifier it came from (and the extended address).
        {"ISO 15765 start of message", 6, batch({canRecord(0x40, 1, 1, {0x00, 0x00, 0x07, 0xE8})}), true, 6,
         START_OF_MESSAGE, 0, 4, 0},
        {"ISO 15765 start of message, extended address", 6,
         batch({canRecord(0x48, 1, 1, {0x00, 0x00, 0x07, 0xE8, 0xF1})}), true, 6,
         START_OF_MESSAGE | ISO15765_ADDR_TYPE, 0, 5, 0},
        {"ISO 15765 over CAN FD raw frame reports CAN FD", 0x9900, batch({canRecord(0x00, 0, 1, kFrame)}),
         true, 0x9880, 0, 0, n, n},
        {"ISO 15765 channel 2 raw frame", 0x9281, batch({canRecord(0x00, 0, 1, kFrame)}), true, 0x9001, 0, 0,
         n, n},
        {"single-wire ISO 15765 high voltage", 0x9380, batch({canRecord(0x82, 1, 1, kFrame)}), true, 0x9380,
         0x10001, 0x400, n, n},
        {"single-wire ISO 15765 raw frame", 0x9380, batch({canRecord(0x80, 0, 1, kFrame)}), true, 0x9300,
         0x10000, 0, n, n},
        {"fault-tolerant ISO 15765", 0x9500, batch({canRecord(0x80, 1, 1, kFrame)}), true, 0x9500, 0x20000, 0,
         n, n},
        {"J1850 VPW break", 1, byteRecord(0x04, 1, {0x68, 0x6A}), true, 1, 0x04, 0, 2, 0},
        {"ISO 9141 start of message", 3, byteRecord(0x04, 1, {0x48}), true, 3, START_OF_MESSAGE, 0, 1, 0},
        {"ISO 14230 echo", 4, byteRecord(0x02, 1, {0xC1, 0x33}), true, 4, TX_MSG_TYPE, 0, 2, 2},
        {"J1708 done without echo: dropped", 0x9780, byteRecord(0x01, 1, {0x80}), false, 0, 0, 0, 0, 0},
        {"GM UART start of message", 0x9580, byteRecord(0x04, 1, {0xF0}), true, 0x9580, START_OF_MESSAGE, 0,
         1, 0},
        {"J1708 start of message", 0x9780, byteRecord(0x04, 1, {0x80}), true, 0x9780, START_OF_MESSAGE, 0, 1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t slot = 0;
        ASSERT_EQ(connect(c.protocol, 0, 500000, &slot, {}, 2000000), STATUS_NOERROR);
        notify(moduleOf(device, slot), c.notification);
        settle();
        const auto got = takeDeliveries();
        ASSERT_EQ(got.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(got[0].protocolId, c.protocolId);
            EXPECT_EQ(got[0].rxStatus, c.rxStatus);
            EXPECT_EQ(got[0].txFlags, c.txFlags);
            EXPECT_EQ(got[0].data.size(), c.dataSize);
            EXPECT_EQ(got[0].extraDataIndex, c.extraDataIndex);
            if (c.dataSize == kFrame.size()) {
                EXPECT_EQ(got[0].data, kFrame);
            }
        }
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
}

TEST_F(DispatchTest, TimeStampAndDataComeFromTheRecord) {
    uint32_t slot = 0;
    ASSERT_EQ(connect(5, 0, 500000, &slot), STATUS_NOERROR);
    notify(moduleOf(device, slot), canRecord(0, 0, 0xA1B2C3D4, kFrame));
    uint32_t j1850 = 0;
    ASSERT_EQ(connect(1, 0, 10400, &j1850), STATUS_NOERROR);
    notify(moduleOf(device, j1850), byteRecord(0, 0x00000102, {0x68, 0x6A, 0xF1}));
    settle();
    const auto got = takeDeliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].timestamp, 0xA1B2C3D4u);
    EXPECT_EQ(got[0].data, kFrame);
    EXPECT_EQ(got[1].timestamp, 0x102u);
    EXPECT_EQ(got[1].data, (wire::Bytes{0x68, 0x6A, 0xF1}));
}

TEST_F(DispatchTest, EveryChannelOfTheModuleGetsItsOwnCopy) {
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t other = 0;
    ASSERT_EQ(connect(5, 0, 500000, &first), STATUS_NOERROR);
    ASSERT_EQ(connect(5, 0, 500000, &second), STATUS_NOERROR);
    ASSERT_EQ(connect(0x9001, 0, 500000, &other), STATUS_NOERROR);
    notify(moduleOf(device, first), canRecord(0, 0, 7, kFrame));
    settle();
    const auto got = takeDeliveries();
    // Both channels of the module, none of the other module; the first callback changed its copy.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, kFrame);
    EXPECT_EQ(got[1].data, kFrame);
}

TEST_F(DispatchTest, WhatDoesNotFitIsDroppedAndTheLinkStays) {
    uint32_t can = 0;
    uint32_t iso = 0;
    uint32_t j1939 = 0;
    ASSERT_EQ(connect(5, 0, 500000, &can), STATUS_NOERROR);
    ASSERT_EQ(connect(6, 0, 500000, &iso), STATUS_NOERROR);
    ASSERT_EQ(connect(0x9700, 0, 250000, &j1939), STATUS_NOERROR);
    const uint8_t canModule = moduleOf(device, can);
    const uint8_t isoModule = moduleOf(device, iso);
    const uint8_t j1939Module = moduleOf(device, j1939);
    const wire::Bytes good = canRecord(0, 1, 1, kFrame);
    wire::Bytes countTooHigh = batch({good});
    countTooHigh[1] = 3;
    wire::Bytes lengthTooLong = batch({good, good});
    lengthTooLong[2 + 2 + good.size() + 1] = 0xFF; // the second record claims 255 bytes
    wire::Bytes trailing = batch({good});
    trailing.push_back(0xAB);
    struct Case {
        const char* what;
        uint8_t module;
        wire::Bytes data;
        uint8_t code;
        size_t delivered;
    };
    const Case cases[] = {
        {"a CAN record shorter than its header", canModule, {0, 0, 0, 0, 0, 0, 0}, 6, 0},
        {"an empty notification", canModule, {}, 6, 0},
        {"a batch without its count", isoModule, {0}, 6, 0},
        {"a batch announcing more records than it holds", isoModule, countTooHigh, 6, 1},
        {"a batch record longer than the rest", isoModule, lengthTooLong, 6, 1},
        {"a batch with bytes after its records", isoModule, trailing, 6, 1},
        {"a batch record shorter than its header", isoModule, batch({{0, 0, 0}}), 6, 0},
        {"a batch of no records", isoModule, batch({}), 6, 0},
        {"a J1939 address indication without its NAME", j1939Module,
         canRecord(0x08, 0, 1, {0x18, 0xEE, 0xFF}), 6, 0},
        {"a module nobody holds", 0x7E, good, 6, 0},
        {"the analog module", kAnalogModule, good, 6, 0},
        {"bus statistics cut short", canModule, {1, 5, 3, 0, 0}, wire::notify::kBusStatistics, 0},
        {"bus statistics of an unknown type", canModule, {99, 5}, wire::notify::kBusStatistics, 0},
        {"a firmware event", canModule, {1, 2, 3}, wire::notify::kFirmwareEvent, 0},
        {"a segmented whole record", canModule, concat({1}, good), wire::notify::kRxCallBackSegmented, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notify(c.module, c.data, c.code);
        settle();
        EXPECT_EQ(takeDeliveries().size(), c.delivered);
    }
    // The link still carries frames.
    notify(canModule, good);
    settle();
    EXPECT_EQ(takeDeliveries().size(), 1u);
    EXPECT_TRUE(device.vIsDeviceConnected(false));
}

TEST_F(DispatchTest, DisconnectWaitsForTheRunningCallbackAndNothingArrivesAfterIt) {
    uint32_t slot = 0;
    ASSERT_EQ(connect(5, 0, 500000, &slot), STATUS_NOERROR);
    const uint8_t module = moduleOf(device, slot);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    onDelivery = [&] {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    notify(module, canRecord(0, 0, 1, kFrame));
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    const size_t before = mark();
    auto disconnect = std::async(std::launch::async, [&] { return device.vDisconnectProtocol(slot); });
    // While the callback runs, disconnect neither finishes nor starts closing the module (the
    // channel would free what the callback uses).
    EXPECT_FALSE(peer.waitForMessages(before + 1, 300ms));
    EXPECT_EQ(disconnect.wait_for(0ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(disconnect.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(disconnect.get(), STATUS_NOERROR);
    onDelivery = nullptr;
    takeDeliveries();
    notify(module, canRecord(0, 0, 2, kFrame));
    settle();
    EXPECT_TRUE(takeDeliveries().empty());
}

TEST_F(DispatchTest, J1939AddressIndicationsReachTheChannelAndItsFiltersGoOutFromTheWorker) {
    uint32_t slot = 0;
    ASSERT_EQ(connect(0x9700, CAN_29BIT_ID | HX_CONNECT_J1939_FAMILY, 250000, &slot), STATUS_NOERROR);
    const uint8_t module = moduleOf(device, slot);
    const std::array<uint8_t, 8> name = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<uint8_t, 8> otherName = {9, 9, 9, 9, 9, 9, 9, 9};
    const auto indication = [&](uint8_t flags, const std::array<uint8_t, 8>& n) {
        wire::Bytes data{0x18, 0xEE, 0xFF, 0x25};
        data.insert(data.end(), n.begin(), n.end());
        return canRecord(flags, 0, 1, data);
    };
    device.ioctlExpectJ1939Address(slot, CDeviceZelmo::J1939AddressWait{0x25, name, false});
    size_t before = mark();
    notify(module, indication(0x0C, name));
    // The filter for the claimed address goes out although the reader never waits for its reply.
    auto sent = sentSince(before, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.command, modcmd::kStartFilter);
    EXPECT_EQ(sent[0].header.destination, module);
    EXPECT_EQ(sent[0].data, (wire::Bytes{1, 1, 5, 0, 0, 0, 0, 0x25, 0, 0, 0, 0, 0xFF}));
    EXPECT_TRUE(device.ioctlWaitJ1939Address(slot, 2000ms));
    settle();
    auto got = takeDeliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rxStatus, J1939_ADDRESS_CLAIMED | CAN_29BIT_ID);
    const uint8_t handle = lastHandle();

    // A lost indication for a NAME other than the protected one is thrown out.
    device.ioctlProtectJ1939Name(slot, 0x25, name);
    notify(module, indication(0x14, otherName));
    settle();
    EXPECT_TRUE(takeDeliveries().empty());
    // The protected NAME's loss is delivered, and its filter stops.
    before = mark();
    notify(module, indication(0x14, name));
    sent = sentSince(before, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.command, modcmd::kStopFilter);
    EXPECT_EQ(sent[0].data, wire::Bytes{handle});
    settle();
    got = takeDeliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rxStatus, J1939_ADDRESS_LOST | CAN_29BIT_ID);
}

} // namespace
} // namespace hx::passthru::test
