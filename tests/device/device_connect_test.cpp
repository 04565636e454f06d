// Protocol connect on a scripted engine: the module each device protocol opens and the Initialize
// data it sends, module sharing, pin-selected protocols and their pins, and what a failed connect
// leaves behind (nothing).
#include <gtest/gtest.h>

#include "slot_fixture.h"

namespace hx::passthru::test {
namespace {

namespace cmd = wire::cmd;
namespace modcmd = wire::modcmd;

using ConnectTest = SlotFixture;

struct RowCase {
    uint32_t protocol;
    uint32_t flags;
    uint32_t baud;
    std::vector<uint32_t> resources;
    uint32_t extra;
    wire::Bytes open;
    wire::Bytes initialize;
};

// Initialize data written by hand from the device-protocol table and its layouts.
const RowCase kRows[] = {
    {1, 0, 10400, {}, 0, {11, 0, 1}, {0, 0, 0, 0, 0, 0, 0x28, 0xA0}},
    {2, 0, 41600, {}, 0, {12, 0, 1}, {0, 0, 0, 0, 0, 0, 0xA2, 0x80}},
    {3, 0x1, 10400, {}, 0, {1, 1, 1}, {0, 0, 0, 2, 0, 0, 0x28, 0xA0}},
    {3, 0x2, 10400, {}, 0, {1, 1, 1}, {0, 0, 0, 1, 0, 0, 0x28, 0xA0}},
    {4, 0x3, 10400, {}, 0, {2, 1, 1}, {0, 0, 0, 3, 0, 0, 0x28, 0xA0}},
    {5, 0, 500000, {}, 0, {4, 1, 1}, {0, 0, 0, 9, 0, 0x07, 0xA1, 0x20}},
    {5, CAN_ID_BOTH | CAN_29BIT_ID, 500000, {}, 0, {4, 1, 1}, {0, 0, 0, 15, 0, 0x07, 0xA1, 0x20}},
    {5, CAN_29BIT_ID, 250000, {}, 0, {4, 1, 1}, {0, 0, 0, 13, 0, 0x03, 0xD0, 0x90}},
    {0x9001, 0, 500000, {}, 0, {4, 2, 1}, {0, 0, 0, 9, 0, 0x07, 0xA1, 0x20}},
    {0x9004, 0, 500000, {}, 0, {4, 5, 1}, {0, 0, 0, 9, 0, 0x07, 0xA1, 0x20}},
    {6, CAN_ID_BOTH | CAN_29BIT_ID, 500000, {}, 0, {8, 1, 1}, {0, 0, 0, 7, 0, 0x07, 0xA1, 0x20}},
    {0x9280, 0, 500000, {}, 0, {8, 1, 1}, {0, 0, 0, 1, 0, 0x07, 0xA1, 0x20}},
    {0x9284, CAN_29BIT_ID, 500000, {}, 0, {8, 5, 1}, {0, 0, 0, 5, 0, 0x07, 0xA1, 0x20}},
    {7, 0, 7813, {}, 0, {18, 0, 1}, {0, 0, 0, 0, 0, 0, 0x1E, 0x84}},
    {8, 0, 7813, {}, 0, {20, 0, 1}, {0, 0, 0, 0, 0, 0, 0x1E, 0x84}},
    {9, 0, 7813, {}, 0, {19, 0, 1}, {0, 0, 0, 0, 0, 0, 0x1E, 0x84}},
    {10, 0, 7813, {}, 0, {21, 0, 1}, {0, 0, 0, 0, 0, 0, 0x1E, 0x85}},
    {0x9300, 0, 33333, {}, 0, {3, 1, 1}, {0, 0, 0, 9, 0, 0, 0x82, 0x35}},
    {0x9380, 0, 33330, {}, 0, {7, 1, 1}, {0, 0, 0, 1, 0, 0, 0x82, 0x35}},
    {0x9480, 0, 125000, {}, 0, {5, 1, 1}, {0, 0, 0, 9, 0, 0x01, 0xE8, 0x48}},
    {0x9481, 0, 125000, {}, 0, {5, 2, 1}, {0, 0, 0, 9, 0, 0x01, 0xE8, 0x48}},
    {0x9501, 0, 125000, {}, 0, {9, 2, 1}, {0, 0, 0, 1, 0, 0x01, 0xE8, 0x48}},
    {0x9581, 0, 8192, {}, 0, {26, 2, 1}, {0, 0, 0, 0, 0, 0, 0x20, 0x00}},
    {0x9600, 0, 9600, {}, 0, {24, 0, 1}, {0, 0, 0x25, 0x80}},
    {0x9681, 0x1, 10400, {}, 0, {25, 2, 1}, {0, 0, 0, 2, 0, 0, 0x28, 0xA0}},
    {0x9700, CAN_29BIT_ID, 250000, {}, 0, {23, 1, 1}, {0, 0, 0, 5, 0, 0x03, 0xD0, 0x90}},
    {0x9704, CAN_29BIT_ID, 250000, {}, 0, {23, 5, 1}, {0, 0, 0, 5, 0, 0x03, 0xD0, 0x90}},
    {0x9780, 0x1, 9600, {}, 0, {27, 0, 1}, {0, 0, 0, 1, 0, 0, 0x25, 0x80}},
    {0x9880,
     0,
     500000,
     {6, 14, 2000000},
     0,
     {6, 1, 1},
     {0, 0, 0, 9, 0, 0x07, 0xA1, 0x20, 0, 0x1E, 0x84, 0x80}},
    {0x9883, 0, 500000, {}, 5000000, {6, 4, 1}, {0, 0, 0, 9, 0, 0x07, 0xA1, 0x20, 0, 0x4C, 0x4B, 0x40}},
    {0x9900,
     CAN_29BIT_ID,
     1000000,
     {6, 14},
     2000000,
     {10, 1, 1},
     {0, 0, 0, 5, 0, 0x0F, 0x42, 0x40, 0, 0x1E, 0x84, 0x80}},
};

TEST_F(ConnectTest, EveryDeviceProtocolRowOpensItsModuleInitialisesItAndClosesIt) {
    for (const auto& c : kRows) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.protocol << " flags 0x" << c.flags);
        const size_t before = mark();
        uint32_t slot = 0;
        ASSERT_EQ(connect(c.protocol, c.flags, c.baud, &slot, c.resources, c.extra), STATUS_NOERROR);
        EXPECT_EQ(slot, 1u);
        auto sent = sentSince(before);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].header.command, cmd::kServerOpen);
        EXPECT_EQ(sent[0].header.destination, wire::kSystemManagerId);
        EXPECT_EQ(sent[0].data, c.open);
        const uint8_t module = sent[1].header.destination;
        EXPECT_GE(module, kFirstModule);
        EXPECT_EQ(sent[1].header.command, modcmd::kInitialize);
        EXPECT_EQ(sent[1].data, c.initialize);

        const size_t beforeClose = mark();
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
        sent = sentSince(beforeClose);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].header.command, modcmd::kUninitialize);
        EXPECT_EQ(sent[0].header.destination, module);
        EXPECT_EQ(sent[1].header.command, cmd::kServerClose);
        EXPECT_EQ(sent[1].data, wire::Bytes{module});
    }
}

TEST_F(ConnectTest, RefusalsSendNothing) {
    struct Case {
        const char* what;
        uint32_t protocol;
        std::vector<uint32_t> resources;
        uint32_t expected;
    };
    const Case cases[] = {
        {"the vendor CCD protocol", 0x10000, {}, ERR_NOT_SUPPORTED},
        {"a CAN channel id without a row", 0x9000, {}, ERR_NOT_SUPPORTED},
        {"ISO 15765 over CAN FD without a data-phase rate", 0x9900, {6, 14}, ERR_INVALID_BAUDRATE},
        {"CAN FD without a data-phase rate", 0x9880, {6, 14}, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = mark();
        uint32_t slot = 0;
        EXPECT_EQ(connect(c.protocol, 0, 500000, &slot, c.resources), c.expected);
        EXPECT_TRUE(sentSince(before).empty());
    }
    const size_t before = mark();
    EXPECT_EQ(device.vConnectProtocol(5, 0, 500000, 1, 0, nullptr, nullptr, nullptr, nullptr, 0),
              ERR_NULL_PARAMETER);
    EXPECT_TRUE(sentSince(before).empty());
}

TEST_F(ConnectTest, ChannelsOnOneModuleShareItUntilTheLastLeaves) {
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(connect(5, 0, 500000, &first), STATUS_NOERROR);
    size_t before = mark();
    ASSERT_EQ(connect(5, CAN_29BIT_ID, 500000, &second), STATUS_NOERROR);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(sentSince(before).empty());
    CDeviceZelmo::SlotFacts a;
    CDeviceZelmo::SlotFacts b;
    ASSERT_TRUE(device.ioctlSlotFacts(first, &a));
    ASSERT_TRUE(device.ioctlSlotFacts(second, &b));
    EXPECT_EQ(a.moduleId, b.moduleId);
    EXPECT_EQ(b.moduleType, wire::module::kCan);
    EXPECT_EQ(b.resource, 1);
    EXPECT_EQ(b.j1962Pins, 0x2020);
    EXPECT_EQ(b.connectFlags, CAN_29BIT_ID);

    before = mark();
    ASSERT_EQ(device.vDisconnectProtocol(first), STATUS_NOERROR);
    EXPECT_TRUE(sentSince(before).empty());
    EXPECT_FALSE(device.ioctlSlotFacts(first, &a));
    ASSERT_EQ(device.vDisconnectProtocol(second), STATUS_NOERROR);
    const auto sent = sentSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header.command, cmd::kServerClose);
    EXPECT_EQ(device.vDisconnectProtocol(second), ERR_FAILED);
}

TEST_F(ConnectTest, DetectedRateBecomesTheSlotsRate) {
    setInitializeReply({0x00, 0x03, 0xD0, 0x90});
    uint32_t slot = 0;
    ASSERT_EQ(connect(5, 0, 0xFFFFFFFF, &slot), STATUS_NOERROR);
    CDeviceZelmo::SlotFacts facts;
    ASSERT_TRUE(device.ioctlSlotFacts(slot, &facts));
    EXPECT_EQ(facts.baudRate, 250000u);
}

TEST_F(ConnectTest, FailedInitializeClosesTheModuleAndFreesTheSlot) {
    refuse(modcmd::kInitialize);
    size_t before = mark();
    uint32_t slot = 0;
    EXPECT_EQ(connect(5, 0, 500000, &slot), ERR_FAILED);
    auto sent = sentSince(before);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].header.command, cmd::kServerClose);
    EXPECT_EQ(sent[2].data, wire::Bytes{sent[1].header.destination});

    allow(modcmd::kInitialize);
    before = mark();
    ASSERT_EQ(connect(5, 0, 500000, &slot), STATUS_NOERROR);
    EXPECT_EQ(slot, 1u);
    sent = sentSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.command, cmd::kServerOpen); // the table forgot the closed module
}

TEST_F(ConnectTest, FailedConfigurationRollsBackCompletely) {
    // The configuration fails on the data-logging filters: the module this connect opened closes
    // again and the slot is free.
    ASSERT_TRUE(device.vSetDataLogging(true));
    refuse(modcmd::kStartFilter);
    size_t before = mark();
    uint32_t slot = 0;
    EXPECT_EQ(connect(5, 0, 500000, &slot), ERR_FAILED);
    auto sent = sentSince(before);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].header.command, modcmd::kStartFilter);
    EXPECT_EQ(sent[3].header.command, modcmd::kUninitialize);
    EXPECT_EQ(sent[4].header.command, cmd::kServerClose);

    // On a module another slot holds, the failed connect leaves it open with the other slot's use.
    ASSERT_TRUE(device.vSetDataLogging(false));
    allow(modcmd::kStartFilter);
    uint32_t holder = 0;
    ASSERT_EQ(connect(5, 0, 500000, &holder), STATUS_NOERROR);
    EXPECT_EQ(holder, 1u);
    ASSERT_TRUE(device.vSetDataLogging(true));
    refuse(modcmd::kStartFilter);
    before = mark();
    EXPECT_EQ(connect(5, 0, 500000, &slot), ERR_FAILED);
    sent = sentSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.command, modcmd::kStartFilter);
    // The holder is the module's only user: its disconnect closes it.
    before = mark();
    ASSERT_EQ(device.vDisconnectProtocol(holder), STATUS_NOERROR);
    sent = sentSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header.command, cmd::kServerClose);
}

TEST_F(ConnectTest, AllSlotsTakenRefusesWithoutTraffic) {
    const size_t before = mark();
    uint32_t slot = 0;
    for (uint32_t i = 1; i <= 137; ++i) {
        ASSERT_EQ(connect(CAN_PS, 0, 500000, &slot), STATUS_NOERROR);
        ASSERT_EQ(slot, i);
    }
    EXPECT_EQ(connect(5, 0, 500000, &slot), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(connect(CAN_PS, 0, 500000, &slot), ERR_EXCEEDED_LIMIT);
    EXPECT_TRUE(sentSince(before).empty());
    ASSERT_EQ(device.vDisconnectProtocol(50), STATUS_NOERROR);
    ASSERT_EQ(connect(5, 0, 500000, &slot), STATUS_NOERROR);
    EXPECT_EQ(slot, 50u);
}

TEST_F(ConnectTest, DataLoggingFiltersStartOncePerModule) {
    ASSERT_TRUE(device.vSetDataLogging(true));
    struct Case {
        uint32_t protocol;
        std::vector<wire::Bytes> afterInitialize; // data of the commands that follow Initialize
    };
    const Case cases[] = {
        {5, {{1, 0, 1, 0, 0}, {1, 1, 1, 0, 0}}},
        {0x9880, {{1, 0, 1, 0, 0}, {1, 1, 1, 0, 0}}},
        {6, {{10, 2}, {1, 0, 0, 1, 0, 0}, {1, 0, 1, 1, 0, 0}}},
        {0x9780, {{1, 1, 0, 0}}},
        {1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.protocol);
        size_t before = mark();
        uint32_t slot = 0;
        ASSERT_EQ(connect(c.protocol, 0, 500000, &slot, {}, 2000000), STATUS_NOERROR);
        const auto sent = sentSince(before);
        ASSERT_EQ(sent.size(), 2 + c.afterInitialize.size());
        for (size_t i = 0; i < c.afterInitialize.size(); ++i)
            EXPECT_EQ(sent[2 + i].data, c.afterInitialize[i]);
        before = mark();
        uint32_t again = 0;
        ASSERT_EQ(connect(c.protocol, 0, 500000, &again, {}, 2000000), STATUS_NOERROR);
        EXPECT_TRUE(sentSince(before).empty());
        ASSERT_EQ(device.vDisconnectProtocol(again), STATUS_NOERROR);
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
}

TEST_F(ConnectTest, PinSelectedProtocolsReserveASlotAndConnectWhenTheirPinsAreSet) {
    size_t before = mark();
    uint32_t ps = 0;
    ASSERT_EQ(connect(CAN_PS, CAN_29BIT_ID, 500000, &ps), STATUS_NOERROR);
    EXPECT_TRUE(sentSince(before).empty());
    CDeviceZelmo::SlotFacts facts;
    ASSERT_TRUE(device.ioctlSlotFacts(ps, &facts));
    EXPECT_TRUE(facts.pinSelected);
    EXPECT_EQ(facts.moduleId, 0);
    EXPECT_EQ(facts.moduleType, wire::module::kCan);

    // Pin words that name no usable pair, and a pair no CAN resource uses: refused, nothing sent.
    for (const uint32_t word : {0x10000u, 0x000Eu, 0x0606u, 0x1102u, 0x0708u, 0x0107u}) {
        SCOPED_TRACE(testing::Message() << "pins 0x" << std::hex << word);
        EXPECT_EQ(device.vMakePhysicalConnection(ps, 1, word), ERR_INVALID_IOCTL_VALUE);
    }
    EXPECT_TRUE(sentSince(before).empty());

    // Pins 3 and 11 select resource 2 with the flags and rate given at connect.
    ASSERT_EQ(device.vMakePhysicalConnection(ps, 1, 0x030B), STATUS_NOERROR);
    auto sent = sentSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, (wire::Bytes{4, 2, 1}));
    EXPECT_EQ(sent[1].data, (wire::Bytes{0, 0, 0, 13, 0, 0x07, 0xA1, 0x20}));
    ASSERT_TRUE(device.ioctlSlotFacts(ps, &facts));
    EXPECT_EQ(facts.pinWord, 0x030Bu);
    EXPECT_EQ(facts.j1962Pins, 0x0404);
    EXPECT_EQ(device.vMakePhysicalConnection(ps, 1, 0x030B), ERR_FAILED); // already connected

    // A CAN channel on 3 and 11 (0x9001) shares that module; a second CAN_PS on the same pins too.
    before = mark();
    uint32_t can = 0;
    ASSERT_EQ(connect(0x9001, 0, 500000, &can), STATUS_NOERROR);
    uint32_t ps2 = 0;
    ASSERT_EQ(connect(CAN_PS, 0, 500000, &ps2), STATUS_NOERROR);
    ASSERT_EQ(device.vMakePhysicalConnection(ps2, 1, 0x030B), STATUS_NOERROR);
    EXPECT_TRUE(sentSince(before).empty());
    // Another protocol on pins in use is refused.
    uint32_t iso = 0;
    ASSERT_EQ(connect(ISO15765_PS, 0, 500000, &iso), STATUS_NOERROR);
    EXPECT_EQ(device.vMakePhysicalConnection(iso, 1, 0x030B), ERR_INVALID_IOCTL_VALUE);
    EXPECT_TRUE(sentSince(before).empty());
    // A disconnected pin-selected slot without pins goes without traffic.
    EXPECT_EQ(device.vDisconnectProtocol(iso), STATUS_NOERROR);
    EXPECT_TRUE(sentSince(before).empty());
}

TEST_F(ConnectTest, ModuleCommandsOfTheIoctlCodeGoToTheSlotsModule) {
    uint32_t can = 0;
    uint32_t ps = 0;
    ASSERT_EQ(connect(5, 0, 500000, &can), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN_PS, 0, 500000, &ps), STATUS_NOERROR);
    CDeviceZelmo::SlotFacts facts;
    ASSERT_TRUE(device.ioctlSlotFacts(can, &facts));
    size_t before = mark();
    wire::Bytes reply{0xEE};
    EXPECT_EQ(device.ioctlModuleCommand(can, modcmd::kIoControl, wire::Bytes{1, 2, 3}, &reply),
              VniResult::Ok);
    EXPECT_TRUE(reply.empty());
    auto sent = sentSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.command, modcmd::kIoControl);
    EXPECT_EQ(sent[0].header.destination, facts.moduleId);
    EXPECT_EQ(sent[0].data, (wire::Bytes{1, 2, 3}));
    refuse(modcmd::kIoControl);
    EXPECT_EQ(device.ioctlModuleCommand(can, modcmd::kIoControl, wire::Bytes{1}, nullptr),
              VniResult::ErrorReply);
    // No module, no slot: nothing is sent.
    before = mark();
    EXPECT_EQ(device.ioctlModuleCommand(ps, modcmd::kIoControl, wire::Bytes{1}, nullptr),
              VniResult::InvalidArgument);
    EXPECT_EQ(device.ioctlModuleCommand(99, modcmd::kIoControl, wire::Bytes{1}, nullptr),
              VniResult::InvalidArgument);
    EXPECT_TRUE(sentSince(before).empty());
}

} // namespace
} // namespace hx::passthru::test
