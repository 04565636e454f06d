// CDeviceZelmo::vIoctl on connected slots against a scripted engine: the exact IO-control bytes of
// configuration changes, pin selection of a pin-selected protocol, the K-line initialisations and
// the J1850 PWM table, with every reply checked before it reaches the caller.
#include "hx/passthru/last_error.h"
#include "ioctl_fixture.h"

namespace hx::passthru::testing_ioctl {
namespace {

using SlotIoctlTest = IoctlFixture;

// The command byte that every configuration change reaches the module with, as the sent headers
// below are compared against it.
constexpr uint8_t kIoControl = wire::modcmd::kIoControl;

// Connects a device protocol; the slot it got.
uint32_t connect(CDeviceZelmo& device, uint32_t protocolId, uint32_t flags, uint32_t rate,
                 std::vector<uint32_t> resources = {}) {
    // slot stays 0 if vConnectProtocol does not write it. The tests use ASSERT_NE(slot, 0u) to
    // catch a failed connect.
    uint32_t slot = 0;
    // The resource list is passed as pins on the J1962 connector. An empty vector passes a count
    // of 0.
    const auto count = static_cast<uint32_t>(resources.size());
    EXPECT_EQ(device.vConnectProtocol(protocolId, flags, rate, J1962_CONNECTOR, count, resources.data(),
                                      nullptr, nullptr, &slot, 0),
              STATUS_NOERROR);
    return slot;
}

// The status goes straight back to the caller. The output pointer is null because SET_CONFIG
// returns nothing.
uint32_t setConfig(CDeviceZelmo& device, uint32_t slot, uint32_t parameter, uint32_t value) {
    SCONFIG pair{parameter, value};
    return device.vIoctl(slot, SET_CONFIG, &pair, nullptr);
}

// Each SET_CONFIG sends one IO-control message to the channel's module: the parameter's code
// followed by the value, big-endian for rates. For example, 250000 is 0x0003D090. A parameter with
// no row for the family is accepted and sends nothing.
TEST_F(SlotIoctlTest, CanParametersGoToTheModuleAsTheirCodeAndBigEndianValue) {
    struct Case {
        const char* what;
        uint32_t parameter;
        uint32_t value;
        std::optional<wire::Bytes> data; // nullopt: accepted without traffic
    };
    struct Channel {
        const char* what;
        uint32_t protocolId;
        uint8_t module;
        std::vector<uint32_t> resources;
        std::vector<Case> cases;
    };
    const Channel channels[] = {
        {"CAN",
         CAN,
         kModuleBase + wire::module::kCan,
         {6, 14},
         {
             {"data rate", 0x01, 250000, wire::Bytes{1, 0x00, 0x03, 0xD0, 0x90}},
             {"loopback on", 0x31, 1, wire::Bytes{2, 1}},
             {"loopback off", 0x31, 0, wire::Bytes{2, 0}},
             {"805E", 0x805E, 3, wire::Bytes{8, 3}},
             {"sample point", 0x17, 80, wire::Bytes{3, 80}},
             {"10003", 0x10003, 1, wire::Bytes{9, 1}},
             {"no row: data phase", 0x805C, 2000000, std::nullopt},
         }},
        {"CAN FD",
         FD_CAN_CH1,
         kModuleBase + wire::module::kCanFd,
         {6, 14, 2000000},
         {
             {"data rate", 0x01, 1000000, wire::Bytes{1, 0x00, 0x0F, 0x42, 0x40}},
             {"loopback", 0x31, 1, wire::Bytes{2, 1}},
             {"data phase", 0x805C, 4000000, wire::Bytes{7, 0x00, 0x3D, 0x09, 0x00}},
             {"805E", 0x805E, 3, wire::Bytes{8, 3}},
             {"no row: 10003", 0x10003, 1, std::nullopt},
         }},
    };
    for (const auto& ch : channels) {
        SCOPED_TRACE(ch.what);
        // The CAN FD channel is opened with a third resource, 2000000, alongside pins 6 and 14.
        const uint32_t slot = connect(device, ch.protocolId, CAN_ID_BOTH, 500000, ch.resources);
        ASSERT_NE(slot, 0u);
        for (const auto& c : ch.cases) {
            SCOPED_TRACE(c.what);
            mark();
            EXPECT_EQ(setConfig(device, slot, c.parameter, c.value), STATUS_NOERROR);
            const auto s = sent();
            ASSERT_EQ(s.size(), c.data ? 1u : 0u);
            if (!c.data)
                continue;
            EXPECT_EQ(s[0].header.command, kIoControl);
            EXPECT_EQ(s[0].header.destination, ch.module);
            EXPECT_EQ(s[0].data, *c.data);
        }
        // GET_CONFIG with null pointers succeeds and sends no traffic to the module.
        mark();
        EXPECT_EQ(device.vIoctl(slot, GET_CONFIG, nullptr, nullptr), STATUS_NOERROR);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(SlotIoctlTest, ARefusedChangeFailsAndTheBlockKeepsItsLastAcceptedValues) {
    const uint32_t slot = connect(device, ISO9141, 0, 10400);
    ASSERT_NE(slot, 0u);
    // With no reply scripted for the IO-control command, the change still goes out once but fails
    // with ERR_FAILED.
    setReply(kIoControl, std::nullopt);
    mark();
    EXPECT_EQ(setConfig(device, slot, 0x07, 30), ERR_FAILED); // P1_MAX
    EXPECT_EQ(lastErrorText(), "Internal Ioctl Error.");
    ASSERT_EQ(sent().size(), 1u);
    // An empty reply counts as accepted. In the block that follows, the first value is still 40,
    // not 30, because the refused P1_MAX was never kept.
    setReply(kIoControl, wire::Bytes{});
    mark();
    ASSERT_EQ(setConfig(device, slot, 0x11, 50), STATUS_NOERROR); // W4, sent as 45
    const auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].header.destination, kModuleBase + wire::module::kIso9141);
    EXPECT_EQ(s[0].data, (wire::Bytes{2, 0,  40, 0,  110, 0,  10, 1,  44, 1,  44, 0, 20,
                                      0, 20, 0,  45, 1,   44, 1,  44, 0,  25, 0,  50}));
}

// The SET_CONFIG value 0x8001 holds pin A in the second byte and pin B in the low byte, so 0x060E
// selects pins 6 and 14. A value is refused without traffic if the pins are equal, a pin is above
// 16, bits above 16 are set, the pair is not a CAN pair, or the pins are held by another channel.
TEST_F(SlotIoctlTest, PinSelectionOpensTheModuleOnlyForValidFreePins) {
    // A CAN channel on pins 3 and 11 (CAN channel 2) occupies them.
    ASSERT_NE(connect(device, CAN_CH1 + 1, CAN_ID_BOTH, 500000, {3, 11}), 0u);
    mark();
    const uint32_t slot = connect(device, CAN_PS, CAN_ID_BOTH, 500000);
    ASSERT_NE(slot, 0u);
    EXPECT_TRUE(sent().empty()); // a pin-selected connect only reserves the slot
    struct Case {
        const char* what;
        uint32_t pins;
    };
    const Case refused[] = {
        {"pin A equals pin B", 0x0606}, {"pin A above 16", 0x1101}, {"above 16 bits", 0x1060E},
        {"no CAN pair", 0x0105},        {"pins in use", 0x030B},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        mark();
        EXPECT_EQ(setConfig(device, slot, 0x8001, c.pins), ERR_INVALID_IOCTL_VALUE);
        EXPECT_TRUE(sent().empty());
    }
    mark();
    // A valid pair opens the CAN module, then initialises it. The initialise data ends with the
    // rate 500000 as 0x0007A120.
    ASSERT_EQ(setConfig(device, slot, 0x8001, 0x060E), STATUS_NOERROR);
    auto s = sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0].header.command, wire::cmd::kServerOpen);
    EXPECT_EQ(s[0].data, (wire::Bytes{wire::module::kCan, 1, 1}));
    EXPECT_EQ(s[1].header.command, wire::modcmd::kInitialize);
    EXPECT_EQ(s[1].header.destination, kModuleBase + wire::module::kCan);
    EXPECT_EQ(s[1].data, (wire::Bytes{0, 0, 0, 3 + 8, 0x00, 0x07, 0xA1, 0x20}));
    // The module now takes the slot's configuration.
    mark();
    ASSERT_EQ(setConfig(device, slot, 0x31, 1), STATUS_NOERROR);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].data, (wire::Bytes{2, 1}));
    // Pins of a protocol that does not select them.
    const uint32_t plain = connect(device, CAN, CAN_ID_BOTH, 500000, {6, 14});
    mark();
    EXPECT_EQ(setConfig(device, plain, 0x8001, 0x0C0D), ERR_INVALID_PROTOCOL_ID);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SlotIoctlTest, FastInitChecksTheReplyAndTheCallersBuffer) {
    const uint32_t slot = connect(device, ISO14230, 0, 10400);
    ASSERT_NE(slot, 0u);
    uint8_t request[4] = {0xC1, 0x33, 0xF1, 0x81};
    PASSTHRU_MSG input{};
    input.DataBuffer = request;
    input.DataSize = 4;
    input.DataBufferSize = 4;
    struct Case {
        const char* what;
        wire::Bytes reply;
        uint32_t capacity;
        uint32_t status;
        uint32_t dataSize;
        uint32_t timestamp;
    };
    // For failed replies, DataSize and Timestamp keep their 0xEE fill, so output is left
    // untouched. In the last case the reply holds a four-byte time stamp and six data bytes
    // against a capacity of 4: four bytes are copied and DataSize reports 6.
    const Case cases[] = {
        {"a response", {0, 0, 0x01, 0x02, 0xC1, 0xEF, 0x8F}, 8, STATUS_NOERROR, 3, 0x0102},
        {"only the time stamp", {0, 0, 0, 9}, 8, STATUS_NOERROR, 0, 9},
        {"shorter than the time stamp", {0, 0, 1}, 8, ERR_FAILED, 0xEE, 0xEEEEEEEE},
        {"empty", {}, 8, ERR_FAILED, 0xEE, 0xEEEEEEEE},
        {"more than the buffer holds", {0, 0, 0, 1, 1, 2, 3, 4, 5, 6}, 4, ERR_BUFFER_TOO_SMALL, 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setReply(wire::modcmd::kFastInit, c.reply);
        // The buffer is one byte larger than the largest capacity used. buffer[c.capacity]
        // therefore always exists and shows any write past the caller's limit.
        uint8_t buffer[9];
        std::fill(std::begin(buffer), std::end(buffer), 0xAA);
        PASSTHRU_MSG output{};
        output.DataBuffer = buffer;
        output.DataBufferSize = c.capacity;
        output.DataSize = 0xEE;
        output.Timestamp = 0xEEEEEEEE;
        mark();
        EXPECT_EQ(device.vIoctl(slot, FAST_INIT, &input, &output), c.status);
        EXPECT_EQ(output.DataSize, c.dataSize);
        EXPECT_EQ(output.Timestamp, c.timestamp);
        EXPECT_EQ(buffer[c.capacity], 0xAA); // nothing written past the caller's capacity
        const auto s = sent();
        // Every case sends the four request bytes once, even when the reply is later refused.
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].header.command, wire::modcmd::kFastInit);
        EXPECT_EQ(s[0].data, (wire::Bytes{0xC1, 0x33, 0xF1, 0x81}));
    }
}

TEST_F(SlotIoctlTest, FiveBaudInitCopiesNoMoreThanTheCallerHolds) {
    const uint32_t slot = connect(device, ISO9141, 0, 10400);
    ASSERT_NE(slot, 0u);
    // The same three-byte reply serves both calls below. The first call has room for two bytes,
    // the second for three.
    setReply(wire::modcmd::kFiveBaudInit, wire::Bytes{0x55, 0x08, 0x08});
    uint8_t address = 0x33;
    SBYTE_ARRAY input{1, &address};
    uint8_t keys[3] = {0xAA, 0xAA, 0xAA};
    SBYTE_ARRAY output{2, keys};
    mark();
    EXPECT_EQ(device.vIoctl(slot, FIVE_BAUD_INIT, &input, &output), ERR_BUFFER_TOO_SMALL);
    // keys[2] keeps its 0xAA fill, so the copy stopped at the caller's capacity of 2. NumOfBytes
    // reports all 3 bytes received.
    EXPECT_EQ(keys[2], 0xAA);
    EXPECT_EQ(output.NumOfBytes, 3u);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].header.command, wire::modcmd::kFiveBaudInit);
    EXPECT_EQ(sent()[0].data, wire::Bytes{0x33});
    output.NumOfBytes = 3;
    EXPECT_EQ(device.vIoctl(slot, FIVE_BAUD_INIT, &input, &output), STATUS_NOERROR);
    EXPECT_EQ(wire::Bytes(keys, keys + 3), (wire::Bytes{0x55, 0x08, 0x08}));
}

// Addresses 1 through 32 fill the table, and the add is sent as code plus 32 bytes. A 33rd address
// is refused without traffic, which leaves the table full.
TEST_F(SlotIoctlTest, PwmTableRefusesTheEntryThatWouldNotFit) {
    const uint32_t slot = connect(device, J1850PWM, 0, 41600);
    ASSERT_NE(slot, 0u);
    std::vector<uint8_t> addresses(32);
    for (size_t i = 0; i < addresses.size(); ++i)
        addresses[i] = static_cast<uint8_t>(i + 1);
    SBYTE_ARRAY input{32, addresses.data()};
    mark();
    ASSERT_EQ(device.vIoctl(slot, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input, nullptr), STATUS_NOERROR);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].data.size(), 33u);
    uint8_t more = 0x77;
    input = {1, &more};
    mark();
    EXPECT_EQ(device.vIoctl(slot, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input, nullptr), ERR_EXCEEDED_LIMIT);
    EXPECT_TRUE(sent().empty());
    // The table is unchanged: deleting one entry sends the other 31.
    uint8_t first = 1;
    input = {1, &first};
    mark();
    ASSERT_EQ(device.vIoctl(slot, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &input, nullptr), STATUS_NOERROR);
    ASSERT_EQ(sent().size(), 1u);
    // Deleting address 1 sends the code plus the other 31 addresses, starting with 2. This shows
    // the refused 0x77 was never stored.
    EXPECT_EQ(sent()[0].data.size(), 32u);
    EXPECT_EQ(sent()[0].data[1], 2);
}

} // namespace
} // namespace hx::passthru::testing_ioctl
