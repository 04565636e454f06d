// The byte-oriented bus classes beyond their profile rows: the ISO 14230 header check, the DATA_RATE
// rules, the flags each class hands to the device, the initialisation ioctls, the PWM node address
// and functional table, and the receive path (indications unfiltered, echoes, the VPW break).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/j1850.h"
#include "hx/passthru/protocols/kline.h"
#include "hx/passthru/protocols/serial_buses.h"
#include "hx/platform/guarded_memory.h"

namespace hx::passthru::test {
namespace {

const BusClass& row(uint32_t protocol) {
    for (const BusClass& c : busClasses()) {
        if (c.profile->protocolIds.front() == protocol) {
            return c;
        }
    }
    throw std::runtime_error("no class for the protocol");
}

class ByteBusTest : public ::testing::Test, public BusFixture {
protected:
    // Connected on the class's first pin route and rate.
    std::unique_ptr<CProtocolBase> open(uint32_t protocol, uint32_t flags = 0) {
        const BusProfile& p = *row(protocol).profile;
        auto channel = make(row(protocol));
        const PinRoute& route = p.pins.front();
        EXPECT_EQ(channel->vConnect(protocol, flags | route.flagValue, p.connectRates.front(),
                                    route.connector, static_cast<uint32_t>(route.pins.size()),
                                    route.pins.data(), nullptr, nullptr, 0),
                  STATUS_NOERROR)
            << protocol;
        return channel;
    }
    static uint32_t set(CProtocolBase& channel, uint32_t id, uint32_t value) {
        SCONFIG pair{id, value};
        SCONFIG_LIST list{1, &pair};
        return channel.vIoctl(SET_CONFIG, &list, nullptr);
    }
    static uint32_t get(CProtocolBase& channel, uint32_t id, uint32_t* value) {
        SCONFIG pair{id, 0xDEAD};
        SCONFIG_LIST list{1, &pair};
        const uint32_t code = channel.vIoctl(GET_CONFIG, &list, nullptr);
        *value = pair.Value;
        return code;
    }
    static uint32_t passAll(CProtocolBase& channel, uint32_t protocol) {
        Frame mask(protocol, {0x00});
        Frame pattern(protocol, {0x00});
        uint32_t id = 0;
        return channel.vStartMsgFilter(PASS_FILTER, &mask.msg, &pattern.msg, nullptr, &id);
    }
    std::vector<std::vector<uint8_t>> received(CProtocolBase& channel,
                                               std::vector<PASSTHRU_MSG>* msgs = nullptr) {
        std::vector<std::vector<uint8_t>> data;
        auto all = readAll(channel, &data);
        if (msgs != nullptr) {
            *msgs = all;
        }
        return data;
    }
};

TEST(Iso14230Header, LengthsOfEachAddressModeAndShortFramesReadNothingBeyond) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool noChecksum;
        bool valid;
    };
    const Case cases[] = {
        {{0xC1, 0x33, 0xF1, 0x81}, false, true},
        {{0xC1, 0x33, 0xF1, 0x81}, true, false}, // the last byte would be the checksum
        {{0xC1, 0x33, 0xF1, 0x81, 0x66}, true, true},
        {{0x81, 0x10, 0xF1}, false, false},
        {{0x02, 0x3E, 0x01}, false, true},       // no address bytes, length in the format byte
        {{0x00, 0x02, 0x3E, 0x01}, false, true}, // length byte second
        {{0x00, 0x03, 0x3E, 0x01}, false, false},
        {{0x80, 0x10, 0xF1, 0x01, 0x3E}, false, true}, // length byte fourth
        {{0x80, 0x10, 0xF1, 0x02, 0x3E}, false, false},
        {{0x68}, false, true},
        {{0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, true},
        {{0x41, 0x6A, 0xF1}, false, false},
        // Too short to hold the length byte their format byte points at.
        {{0x00}, false, false},
        {{0x80}, false, false},
        {{0x80, 0x10, 0xF1}, false, false},
        {{0xC0, 0x33}, false, false},
        {{0x00}, true, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        // The frame ends right before a page the process may not touch.
        platform::GuardedBytes guarded(c.bytes.size());
        ASSERT_TRUE(guarded.ok());
        if (!c.bytes.empty()) {
            std::memcpy(guarded.data(), c.bytes.data(), c.bytes.size());
        }
        EXPECT_EQ(iso14230HeaderValid(guarded.as<unsigned char>(), static_cast<uint32_t>(c.bytes.size()),
                                      c.noChecksum),
                  c.valid)
            << "size " << c.bytes.size() << " first " << (c.bytes.empty() ? -1 : c.bytes[0]);
    }
    std::vector<uint8_t> longest(259, 0);
    longest[0] = 0x68;
    EXPECT_TRUE(iso14230HeaderValid(longest.data(), 259, false));
    longest.push_back(0);
    EXPECT_FALSE(iso14230HeaderValid(longest.data(), 260, false));
    EXPECT_TRUE(iso14230HeaderValid(longest.data(), 260, true));
}

TEST_F(ByteBusTest, Iso14230TransmitFollowsTheNoChecksumFlag) {
    auto plain = open(ISO14230);
    auto withSum = open(ISO14230, ISO9141_NO_CHECKSUM);
    Frame four(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    Frame five(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    uint32_t one = 1;
    EXPECT_EQ(plain->vWriteMsgs(&four.msg, &one, 0), STATUS_NOERROR);
    EXPECT_EQ(withSum->vWriteMsgs(&four.msg, &one, 0), ERR_INVALID_MSG);
    EXPECT_EQ(withSum->vWriteMsgs(&five.msg, &one, 0), STATUS_NOERROR);
    Frame waitP3(ISO14230, {0x68}, WAIT_P3_MIN_ONLY);
    EXPECT_EQ(plain->vWriteMsgs(&waitP3.msg, &one, 0), STATUS_NOERROR);
}

TEST_F(ByteBusTest, DataRateRulesOfEachClass) {
    struct Case {
        uint32_t protocol;
        uint32_t rate;
        uint32_t expected;
    };
    const Case cases[] = {
        {ISO9141, 10400, STATUS_NOERROR},
        {ISO9141, 115200, STATUS_NOERROR},
        {ISO9141, 10401, ERR_NOT_SUPPORTED},
        {ISO9141, 4, ERR_INVALID_IOCTL_VALUE},
        {ISO14230, 500001, ERR_INVALID_IOCTL_VALUE},
        {J1850VPW, 41666, STATUS_NOERROR},
        {J1850VPW, 38400, ERR_NOT_SUPPORTED},
        {J1850PWM, 83333, STATUS_NOERROR},
        {SCI_A_ENGINE, 62500, STATUS_NOERROR},
        {SCI_A_ENGINE, 9600, ERR_NOT_SUPPORTED},
        {GM_UART_PS, 4096, STATUS_NOERROR},
        {GM_UART_PS, 10400, ERR_NOT_SUPPORTED},
        {UART_ECHO_BYTE_PS, 9600, STATUS_NOERROR},
        {UART_ECHO_BYTE_PS, 19200, ERR_INVALID_BAUDRATE},
        {UART_ECHO_BYTE_PS, 4, ERR_INVALID_IOCTL_VALUE},
        {HONDA_DIAGH_PS, 10400, STATUS_NOERROR},
        {HONDA_DIAGH_PS, 4, ERR_INVALID_BAUDRATE},
        {HONDA_DIAGH_PS, 19200, ERR_INVALID_BAUDRATE},
        {J1708_PS, 19200, ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        auto channel = open(c.protocol);
        uint32_t before = 0;
        ASSERT_EQ(get(*channel, kParamDataRate, &before), STATUS_NOERROR);
        EXPECT_EQ(set(*channel, kParamDataRate, c.rate), c.expected) << c.protocol << " at " << c.rate;
        uint32_t after = 0;
        ASSERT_EQ(get(*channel, kParamDataRate, &after), STATUS_NOERROR);
        EXPECT_EQ(after, c.expected == STATUS_NOERROR ? c.rate : before) << c.protocol << " at " << c.rate;
    }
}

TEST_F(ByteBusTest, KLineW0AndW5AreOneValueEachClassReadingItsOwn) {
    auto iso9141 = open(ISO9141);
    ASSERT_EQ(set(*iso9141, kParamW5, 400), STATUS_NOERROR);
    uint32_t value = 0;
    EXPECT_EQ(get(*iso9141, kParamW0, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 400u);
    EXPECT_EQ(get(*iso9141, kParamW5, &value), ERR_NOT_SUPPORTED);

    auto iso14230 = open(ISO14230);
    ASSERT_EQ(set(*iso14230, kParamW0, 500), STATUS_NOERROR);
    EXPECT_EQ(get(*iso14230, kParamW5, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 500u);
    EXPECT_EQ(get(*iso14230, kParamW0, &value), ERR_NOT_SUPPORTED);
}

TEST_F(ByteBusTest, FlagsHandedToTheDevice) {
    struct Case {
        uint32_t protocol;
        uint32_t flags;
        uint32_t device;
    };
    constexpr uint32_t both = ISO9141_K_LINE_ONLY | ISO9141_NO_CHECKSUM;
    const Case cases[] = {
        {ISO9141, ISO9141_NO_CHECKSUM | CAN_ID_BOTH, 1},
        {ISO14230, both, 3}, // [7] with K-line only
        {GM_UART_PS, both | CAN_29BIT_ID, 3},
        {UART_ECHO_BYTE_PS, ISO9141_K_LINE_ONLY, 2},
        {J1708_PS, ISO9141_NO_CHECKSUM, 1},
        {HONDA_DIAGH_PS, both, 1},
        {J1850VPW, 0x12345, 0x12345},
        {SCI_A_ENGINE, CAN_ID_BOTH, CAN_ID_BOTH},
    };
    for (const Case& c : cases) {
        const BusProfile& p = *row(c.protocol).profile;
        auto channel = make(row(c.protocol));
        const PinRoute& route =
            p.route(J1962_CONNECTOR, 1, std::vector<uint32_t>{7}.data(), c.flags) != nullptr &&
                    c.protocol == ISO14230
                ? p.pins.back()
                : p.pins.front();
        ASSERT_EQ(channel->vConnect(c.protocol, c.flags, p.connectRates.front(), route.connector,
                                    static_cast<uint32_t>(route.pins.size()), route.pins.data(), nullptr,
                                    nullptr, 0),
                  STATUS_NOERROR)
            << c.protocol;
        EXPECT_EQ(device.connects().back().flags, c.device) << c.protocol;
    }
}

TEST_F(ByteBusTest, KLinePinsDependOnTheKLineOnlyFlag) {
    uint32_t kl[] = {7, 15};
    uint32_t k[] = {7};
    for (uint32_t protocol : {ISO9141, ISO14230}) {
        auto a = make(row(protocol));
        EXPECT_EQ(a->vConnect(protocol, ISO9141_K_LINE_ONLY, 10400, 1, 2, kl, nullptr, nullptr, 0),
                  ERR_PIN_INVALID);
        auto b = make(row(protocol));
        EXPECT_EQ(b->vConnect(protocol, 0, 10400, 1, 1, k, nullptr, nullptr, 0), ERR_PIN_INVALID);
        auto c = make(row(protocol));
        EXPECT_EQ(c->vConnect(protocol, 0, 10401, 1, 2, kl, nullptr, nullptr, 0), ERR_INVALID_BAUDRATE);
    }
    EXPECT_TRUE(device.connects().empty());
}

TEST_F(ByteBusTest, InitialisationRequestsAreCheckedBeforeTheDevice) {
    auto iso9141 = open(ISO9141);
    auto iso14230 = open(ISO14230);
    auto ueb = open(UART_ECHO_BYTE_PS);
    unsigned char address[] = {0x33, 0x34};
    unsigned char keys[4] = {};
    SBYTE_ARRAY one{1, address};
    SBYTE_ARRAY two{2, address};
    SBYTE_ARRAY out{4, keys};
    for (CProtocolBase* channel : {iso9141.get(), iso14230.get(), ueb.get()}) {
        EXPECT_EQ(channel->vIoctl(FIVE_BAUD_INIT, nullptr, &out), ERR_NULL_PARAMETER);
        EXPECT_EQ(channel->vIoctl(FIVE_BAUD_INIT, &one, nullptr), ERR_NULL_PARAMETER);
        EXPECT_EQ(channel->vIoctl(FIVE_BAUD_INIT, &two, &out), ERR_INVALID_IOCTL_VALUE);
    }
    EXPECT_TRUE(device.ioctls().empty());
    for (CProtocolBase* channel : {iso9141.get(), iso14230.get(), ueb.get()}) {
        EXPECT_EQ(channel->vIoctl(FIVE_BAUD_INIT, &one, &out), STATUS_NOERROR);
        EXPECT_EQ(device.ioctls().back().second, FIVE_BAUD_INIT);
    }
    EXPECT_EQ(ueb->vIoctl(FAST_INIT, nullptr, nullptr), ERR_NOT_SUPPORTED);

    PASSTHRU_MSG response{};
    Frame start(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    Frame badHeader(ISO14230, {0xC2, 0x33, 0xF1, 0x81});
    Frame otherProtocol(ISO9141, {0xC1, 0x33, 0xF1, 0x81});
    Frame smallBuffer(ISO9141, {0xC1, 0x33, 0xF1, 0x81});
    smallBuffer.msg.DataBufferSize = 3;
    const size_t before = device.ioctls().size();
    EXPECT_EQ(iso14230->vIoctl(FAST_INIT, &badHeader.msg, &response), ERR_INVALID_MSG);
    EXPECT_EQ(iso14230->vIoctl(FAST_INIT, &otherProtocol.msg, &response), ERR_MSG_PROTOCOL_ID);
    EXPECT_EQ(iso9141->vIoctl(FAST_INIT, &smallBuffer.msg, &response), ERR_INVALID_MSG);
    EXPECT_EQ(device.ioctls().size(), before);
    EXPECT_EQ(iso14230->vIoctl(FAST_INIT, &start.msg, &response), STATUS_NOERROR);
    EXPECT_EQ(device.ioctls().back().second, FAST_INIT);
}

TEST_F(ByteBusTest, RepeatRequestsAreTestedAsEachClassSays) {
    struct Case {
        uint32_t protocol;
        std::vector<uint8_t> message;
        std::vector<uint8_t> maskAndPattern;
        uint32_t expected;
    };
    const Case cases[] = {
        {ISO9141, {1}, {}, ERR_INVALID_MSG},                       // an empty mask
        {ISO14230, {0xC1, 0x33, 0xF1, 0x81}, {}, ERR_INVALID_MSG}, // mask and pattern untested
        {ISO14230, {0xC2, 0x33, 0xF1, 0x81}, {1}, ERR_INVALID_MSG},
        {UART_ECHO_BYTE_PS, {1, 2, 3, 4}, {1, 2, 3}, ERR_INVALID_MSG},
        {HONDA_DIAGH_PS, {1, 2, 3}, {1, 2}, ERR_INVALID_MSG},
    };
    for (const Case& c : cases) {
        auto channel = open(c.protocol);
        Frame message(c.protocol, c.message);
        Frame other(c.protocol, c.maskAndPattern);
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = 100;
        setup.RepeatMsgData[0] = message.msg;
        setup.RepeatMsgData[1] = other.msg;
        setup.RepeatMsgData[2] = other.msg;
        uint32_t id = 0;
        const uint32_t code = channel->vIoctl(START_REPEAT_MESSAGE, &setup, &id);
        if (c.protocol == ISO14230 && c.maskAndPattern.empty()) {
            EXPECT_NE(code, ERR_INVALID_MSG) << "ISO 14230 tests only the message";
        } else {
            EXPECT_EQ(code, c.expected) << c.protocol;
        }
    }
}

TEST_F(ByteBusTest, IndicationsAreQueuedWithoutAFilterAndFramesWithoutOneAreDropped) {
    for (uint32_t protocol : {ISO9141, ISO14230, GM_UART_PS, J1708_PS}) {
        auto channel = open(protocol);
        device.deliver(channel->deviceChannel(), {0x48}, 0);                    // no filter yet: dropped
        device.deliver(channel->deviceChannel(), {}, START_OF_MESSAGE, 0x9999); // the first byte seen
        std::vector<PASSTHRU_MSG> msgs;
        const auto data = received(*channel, &msgs);
        ASSERT_EQ(msgs.size(), 1u) << protocol;
        EXPECT_EQ(msgs[0].RxStatus, START_OF_MESSAGE);
        EXPECT_EQ(msgs[0].ProtocolID, protocol);
        EXPECT_TRUE(data[0].empty());
    }
    // Where the class names no such indication it is an ordinary (and here unfiltered) record.
    auto sci = open(SCI_A_ENGINE);
    device.deliver(sci->deviceChannel(), {0x01}, START_OF_MESSAGE);
    EXPECT_TRUE(received(*sci).empty());
}

TEST_F(ByteBusTest, ReceiveSizesAndHeaderChecksBeforeTheFilter) {
    struct Case {
        uint32_t protocol;
        std::vector<uint8_t> frame;
        bool kept;
    };
    const Case cases[] = {
        {HONDA_DIAGH_PS, {0x01, 0x02}, true}, // shorter than anything it may send
        {UART_ECHO_BYTE_PS, {0x01, 0x02, 0x03}, true},
        {UART_ECHO_BYTE_PS, {0x01, 0x02}, false},
        {J1850PWM, {0x41, 0x6B}, false},
        {J1850PWM, {0x41, 0x6B, 0x10}, true},
        {ISO14230, {0x80}, false},
        {ISO14230, {0x80, 0xF1, 0x10, 0x01, 0x7E}, true},
        {ISO14230, {0x83, 0xF1, 0x10, 0x7E}, false},
        {GM_UART_PS, std::vector<uint8_t>(259, 0), false},
    };
    for (const Case& c : cases) {
        auto channel = open(c.protocol);
        ASSERT_EQ(passAll(*channel, c.protocol), STATUS_NOERROR) << c.protocol;
        device.deliver(channel->deviceChannel(), c.frame);
        EXPECT_EQ(received(*channel).size(), c.kept ? 1u : 0u) << c.protocol << " size " << c.frame.size();
    }
}

TEST_F(ByteBusTest, EchoesFollowLoopbackAndNeverOnTheEchoByteBus) {
    for (uint32_t protocol : {J1850VPW, ISO9141, SCI_A_ENGINE, HONDA_DIAGH_PS, J1708_PS}) {
        auto channel = open(protocol);
        ASSERT_EQ(passAll(*channel, protocol), STATUS_NOERROR);
        device.deliver(channel->deviceChannel(), {0x01, 0x02, 0x03}, TX_MSG_TYPE);
        EXPECT_TRUE(received(*channel).empty()) << protocol;
        ASSERT_EQ(set(*channel, kParamLoopback, 1), STATUS_NOERROR);
        device.deliver(channel->deviceChannel(), {0x01, 0x02, 0x03}, TX_MSG_TYPE);
        std::vector<PASSTHRU_MSG> msgs;
        received(*channel, &msgs);
        ASSERT_EQ(msgs.size(), 1u) << protocol;
        EXPECT_EQ(msgs[0].RxStatus, TX_MSG_TYPE);
    }
    auto ueb = open(UART_ECHO_BYTE_PS);
    EXPECT_EQ(set(*ueb, kParamLoopback, 1), ERR_NOT_SUPPORTED);
    ASSERT_EQ(passAll(*ueb, UART_ECHO_BYTE_PS), STATUS_NOERROR);
    device.deliver(ueb->deviceChannel(), {0x01, 0x02, 0x03, 0x04}, TX_MSG_TYPE);
    EXPECT_TRUE(received(*ueb).empty());
}

TEST_F(ByteBusTest, VpwBreakIsReadableUnfilteredAndReturnsToTheNormalRate) {
    auto vpw = open(J1850VPW);
    ASSERT_EQ(set(*vpw, kParamDataRate, 41666), STATUS_NOERROR);
    const size_t sent = device.configs().size();
    device.deliver(vpw->deviceChannel(), {}, RX_BREAK);
    std::vector<PASSTHRU_MSG> msgs;
    received(*vpw, &msgs);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].RxStatus, RX_BREAK);
    uint32_t rate = 0;
    ASSERT_EQ(get(*vpw, kParamDataRate, &rate), STATUS_NOERROR);
    EXPECT_EQ(rate, 10416u);
    EXPECT_EQ(device.configs().size(), sent) << "the device is not told";
}

TEST_F(ByteBusTest, PwmNodeAddressGoesToTheDeviceOncePerConnect) {
    auto pwm = open(J1850PWM);
    Frame fromF0(J1850PWM, {0x61, 0x6A, 0xF0, 0x01, 0x00});
    Frame fromF2(J1850PWM, {0x61, 0x6A, 0xF2, 0x01, 0x00});
    uint32_t one = 1;
    EXPECT_EQ(pwm->vWriteMsgs(&fromF0.msg, &one, 0), STATUS_NOERROR);
    EXPECT_EQ(pwm->vWriteMsgs(&fromF2.msg, &one, 0), ERR_INVALID_MSG);
    ASSERT_EQ(set(*pwm, kParamNodeAddress, 0xF1), STATUS_NOERROR);
    ASSERT_EQ(set(*pwm, kParamNodeAddress, 0x1F2), STATUS_NOERROR);
    std::vector<SCONFIG> sent;
    for (const SCONFIG& c : device.configs()) {
        if (c.Parameter == kParamNodeAddress) {
            sent.push_back(c);
        }
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Value, 0xF1u);
    uint32_t node = 0;
    ASSERT_EQ(get(*pwm, kParamNodeAddress, &node), STATUS_NOERROR);
    EXPECT_EQ(node, 0xF2u);
    EXPECT_EQ(pwm->vWriteMsgs(&fromF2.msg, &one, 0), STATUS_NOERROR);
    EXPECT_EQ(pwm->vWriteMsgs(&fromF0.msg, &one, 0), ERR_INVALID_MSG);
    EXPECT_EQ(set(*pwm, kParamNetworkLine, 3), ERR_INVALID_IOCTL_VALUE);

    // A new connect of the same object: the address stays, the device hears it again once.
    ASSERT_EQ(pwm->vDisconnect(false), STATUS_NOERROR);
    uint32_t pins[] = {2, 10};
    ASSERT_EQ(pwm->vConnect(J1850PWM, 0, 41600, 1, 2, pins, nullptr, nullptr, 0), STATUS_NOERROR);
    ASSERT_EQ(get(*pwm, kParamNodeAddress, &node), STATUS_NOERROR);
    EXPECT_EQ(node, 0xF2u);
    const size_t before = device.configs().size();
    ASSERT_EQ(set(*pwm, kParamNodeAddress, 0xF3), STATUS_NOERROR);
    EXPECT_EQ(device.configs().size(), before + 1);
}

TEST_F(ByteBusTest, PwmFilterPatternSizeComesFirstAndTableIoctlsNeedInput) {
    auto pwm = open(J1850PWM);
    Frame mask(J1850PWM, {0xFF});
    Frame longPattern(J1850PWM + 1, std::vector<uint8_t>(11, 0));
    Frame longMask(J1850PWM, std::vector<uint8_t>(11, 0));
    Frame pattern(J1850PWM, {0x41});
    uint32_t id = 0;
    EXPECT_EQ(pwm->vStartMsgFilter(PASS_FILTER, &mask.msg, &longPattern.msg, nullptr, &id), ERR_INVALID_MSG);
    EXPECT_EQ(pwm->vStartMsgFilter(PASS_FILTER, &longMask.msg, &pattern.msg, nullptr, &id), ERR_INVALID_MSG);
    EXPECT_EQ(pwm->vStartMsgFilter(PASS_FILTER, &mask.msg, &pattern.msg, nullptr, &id), STATUS_NOERROR);

    EXPECT_EQ(pwm->vIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(pwm->vIoctl(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(device.ioctls().empty());
    unsigned char entries[] = {0x6A};
    SBYTE_ARRAY add{1, entries};
    for (uint32_t ioctl : {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE}) {
        EXPECT_EQ(pwm->vIoctl(ioctl, &add, nullptr), STATUS_NOERROR);
        EXPECT_EQ(device.ioctls().back().second, ioctl);
    }
    EXPECT_EQ(pwm->vIoctl(CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(device.ioctls().back().second, CLEAR_FUNCT_MSG_LOOKUP_TABLE);
}

TEST_F(ByteBusTest, SciModeByPinsWhileMessagesKeepProtocolSeven) {
    auto sci = make(row(SCI_A_ENGINE));
    uint32_t pins[] = {15, 9};
    ASSERT_EQ(sci->vConnect(SCI_A_ENGINE, 0, 62500, 1, 2, pins, nullptr, nullptr, 0), STATUS_NOERROR);
    EXPECT_EQ(device.connects().back().protocolId, SCI_B_TRANS);
    ASSERT_EQ(passAll(*sci, SCI_A_ENGINE), STATUS_NOERROR);
    device.deliver(sci->deviceChannel(), {0x10, 0x20});
    std::vector<PASSTHRU_MSG> msgs;
    received(*sci, &msgs);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].ProtocolID, SCI_A_ENGINE);
    Frame modeFlags(SCI_A_ENGINE, {0x10}, SCI_MODE | SCI_TX_VOLTAGE);
    Frame otherFlags(SCI_A_ENGINE, {0x10}, 0x40);
    uint32_t one = 1;
    EXPECT_EQ(sci->vWriteMsgs(&modeFlags.msg, &one, 0), STATUS_NOERROR);
    EXPECT_EQ(sci->vWriteMsgs(&otherFlags.msg, &one, 0), ERR_INVALID_MSG);
}

TEST_F(ByteBusTest, CcdTestsOnlyItsRateAndAsksTheDeviceForItsProtocol) {
    uint32_t anyPins[] = {3, 5, 8};
    auto refused = make(row(HX_CCD));
    EXPECT_EQ(refused->vConnect(HX_CCD, 0, 10400, 1, 3, anyPins, nullptr, nullptr, 0), ERR_INVALID_BAUDRATE);
    EXPECT_TRUE(device.connects().empty());
    device.connectResult = ERR_NOT_SUPPORTED;
    auto ccd = make(row(HX_CCD));
    EXPECT_EQ(ccd->vConnect(HX_CCD, 0, 7812, 7, 3, anyPins, nullptr, nullptr, 0), ERR_NOT_SUPPORTED);
    ASSERT_EQ(device.connects().size(), 1u);
    EXPECT_EQ(device.connects().back().protocolId, HX_CCD);
    EXPECT_FALSE(ccd->isConnected());
}

} // namespace
} // namespace hx::passthru::test
