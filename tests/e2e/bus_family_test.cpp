// The byte-oriented bus classes through the exported functions against the simulated device:
// connects on every allowed pin set and rate and their refusals, the transmit checks, parameters
// set and read back, loopback echoes, the PWM functional table and CCD refused. One table of rows
// (bus_family.cpp) over the whole family.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_family.h"

namespace hx::e2e {
namespace {

constexpr uint32_t kNodeAddress = 0x04;
constexpr uint32_t kNetworkLine = 0x05;
constexpr uint32_t kP1Max = 0x07;
constexpr uint32_t kP2Max = 0x09;
constexpr uint32_t kW4 = 0x11;
constexpr uint32_t kW5 = 0x12;
constexpr uint32_t kW0 = 0x19;
constexpr uint32_t kT1Max = 0x1A;
constexpr uint32_t kT3Max = 0x24;
constexpr uint32_t kUebT1Max = 0x8029;

uint32_t openDevice(PassThru& pt) {
    CanChannel opener(pt);
    EXPECT_EQ(opener.open(), STATUS_NOERROR) << pt.lastError();
    return opener.device();
}

TEST(E2E, BusFamilyConnectsOnEveryPinSetAndRateAndRefusesTheOthers) {
    Stack stack({.scenario = kPlainScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    const uint32_t device = openDevice(pt);
    ASSERT_NE(device, 0u);
    for (const FamilyRow& row : familyRows()) {
        SCOPED_TRACE(row.name);
        for (const PinSet& pins : row.pinSets) {
            for (uint32_t rate : row.rates) {
                ByteChannel ch(pt, device);
                ASSERT_EQ(ch.connect(row.protocol, pins, rate), STATUS_NOERROR)
                    << "pins " << pins.pins.front() << " at " << rate << ": " << pt.lastError();
                uint32_t read = 0;
                EXPECT_EQ(ch.get(kDataRateParameter, read), STATUS_NOERROR);
                EXPECT_EQ(read, rate);
                EXPECT_EQ(ch.disconnect(), STATUS_NOERROR);
            }
        }
        ByteChannel ch(pt, device);
        EXPECT_EQ(ch.connect(row.protocol, row.wrongPins, row.rates.front()), ERR_PIN_INVALID);
        EXPECT_EQ(ch.connect(row.protocol, row.pinSets.front(), row.wrongRate), ERR_INVALID_BAUDRATE);
        // Wrong pins are found before a wrong rate.
        EXPECT_EQ(ch.connect(row.protocol, row.wrongPins, row.wrongRate), ERR_PIN_INVALID);
    }
    // CCD passes its own rate test and is refused by the device; no channel stays.
    ByteChannel ccd(pt, device);
    EXPECT_EQ(ccd.connect(HX_CCD, {1, {3, 5}}, 7812), ERR_NOT_SUPPORTED);
    EXPECT_EQ(ccd.connect(HX_CCD, {1, {3, 5}}, 10400), ERR_INVALID_BAUDRATE);
    EXPECT_EQ(ccd.channel(), 0u);
    EXPECT_EQ(pt.Close(device), STATUS_NOERROR);
}

TEST(E2E, BusFamilyTransmitChecksAndLoopbackEchoes) {
    Stack stack({.scenario = kPlainScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    const uint32_t device = openDevice(pt);
    ASSERT_NE(device, 0u);
    const hx::test::EngineJournal journal = stack.journal();
    for (const FamilyRow& row : familyRows()) {
        SCOPED_TRACE(row.name);
        ByteChannel ch(pt, device);
        ASSERT_EQ(ch.connect(row.protocol, row.pinSets.front(), row.rates.front()), STATUS_NOERROR)
            << pt.lastError();
        EXPECT_EQ(ch.send(Message::raw(row.message, 0, row.protocol + 1)), ERR_MSG_PROTOCOL_ID);
        EXPECT_EQ(ch.send(Message::raw(Bytes(row.maxSize + 1, 0x68), 0, row.protocol)), ERR_INVALID_MSG);
        EXPECT_EQ(ch.send(Message::raw({}, 0, row.protocol)), ERR_INVALID_MSG);
        if (!row.loopback) {
            EXPECT_EQ(ch.set(kLoopbackParameter, 1), ERR_NOT_SUPPORTED);
            continue;
        }
        // Sent before loopback: no echo for the application. Sent after: its echo.
        const size_t from = journal.size();
        ASSERT_EQ(ch.send(Message::raw(row.message, 0, row.protocol)), STATUS_NOERROR) << pt.lastError();
        // The write pump sends it on its own thread: loopback goes on once the device has it.
        ASSERT_TRUE(waitForModuleRequests(journal, from, 1));
        ASSERT_EQ(ch.set(kLoopbackParameter, 1), STATUS_NOERROR);
        Bytes second = row.message;
        second.back() ^= 0x0F;
        ASSERT_EQ(ch.send(Message::raw(second, 0, row.protocol)), STATUS_NOERROR);
        // The first message's echo, had there been one, would come first.
        const auto echoes = ch.read(1, std::chrono::seconds(5));
        ASSERT_EQ(echoes.size(), 1u) << describe(echoes);
        EXPECT_EQ(echoes[0].rxStatus & TX_MSG_TYPE, TX_MSG_TYPE);
        EXPECT_EQ(echoes[0].protocol, row.protocol);
        EXPECT_EQ(echoes[0].data, second);
        EXPECT_FALSE(frameNotifications(journal, from).empty()) << "the echo came from the device";
    }
    // The echo byte bus takes one message per call and no periodic messages.
    ByteChannel ueb(pt, device);
    ASSERT_EQ(ueb.connect(UART_ECHO_BYTE_PS, {1, {7}}, 10400), STATUS_NOERROR);
    Message one = Message::raw({1, 2, 3, 4}, 0, UART_ECHO_BYTE_PS);
    PASSTHRU_MSG two[] = {*one, *one};
    uint32_t count = 2;
    EXPECT_EQ(pt.QueueMsgs(ueb.channel(), two, &count), ERR_EXCEEDED_LIMIT);
    uint32_t id = 0;
    EXPECT_EQ(pt.StartPeriodicMsg(ueb.channel(), one.get(), &id, 100), ERR_NOT_SUPPORTED);
    EXPECT_EQ(ueb.send(Message::raw({1, 2, 3}, 0, UART_ECHO_BYTE_PS)), ERR_INVALID_MSG);
}

TEST(E2E, BusFamilyParametersSetAndReadBack) {
    Stack stack({.scenario = kPlainScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    const uint32_t device = openDevice(pt);
    ASSERT_NE(device, 0u);
    struct Case {
        uint32_t protocol;
        uint32_t parameter;
        uint32_t value;
        uint32_t expected;
        uint32_t readParameter; // read back here when set succeeded
        uint32_t readValue;
    };
    const Case cases[] = {
        {ISO9141, kDataRateParameter, 115200, STATUS_NOERROR, kDataRateParameter, 115200},
        {ISO9141, kDataRateParameter, 10401, ERR_NOT_SUPPORTED, kDataRateParameter, 4800},
        {ISO9141, kDataRateParameter, 4, ERR_INVALID_IOCTL_VALUE, kDataRateParameter, 4800},
        {ISO9141, kP2Max, 70000, STATUS_NOERROR, kP2Max, 4464},
        {ISO9141, kP1Max, 0, ERR_INVALID_IOCTL_VALUE, kP1Max, 40},
        {ISO9141, kW5, 400, STATUS_NOERROR, kW0, 400},
        {ISO9141, kW4, 50, STATUS_NOERROR, kW4, 50},
        {ISO14230, kW0, 500, STATUS_NOERROR, kW5, 500},
        {J1850VPW, kDataRateParameter, 41666, STATUS_NOERROR, kDataRateParameter, 41666},
        {J1850VPW, kDataRateParameter, 38400, ERR_NOT_SUPPORTED, kDataRateParameter, 10400},
        {J1850PWM, kNodeAddress, 0xF1, STATUS_NOERROR, kNodeAddress, 0xF1},
        {J1850PWM, kNetworkLine, 3, ERR_INVALID_IOCTL_VALUE, kNetworkLine, 0},
        {SCI_A_ENGINE, kT3Max, 75, STATUS_NOERROR, kT1Max, 20},
        {UART_ECHO_BYTE_PS, kDataRateParameter, 19200, ERR_INVALID_BAUDRATE, kDataRateParameter, 9600},
        {UART_ECHO_BYTE_PS, kUebT1Max, 500, STATUS_NOERROR, kUebT1Max, 500},
        {UART_ECHO_BYTE_PS, kLoopbackParameter, 1, ERR_NOT_SUPPORTED, kUebT1Max, 400},
        {HONDA_DIAGH_PS, kP1Max, 41, STATUS_NOERROR, kP1Max, 41},
        {J1708_PS, kDataRateParameter, 19200, ERR_NOT_SUPPORTED, kDataRateParameter, 9600},
    };
    for (const Case& c : cases) {
        const FamilyRow* row = nullptr;
        for (const FamilyRow& r : familyRows())
            if (r.protocol == c.protocol)
                row = &r;
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(std::string(row->name) + " parameter " + std::to_string(c.parameter) + " = " +
                     std::to_string(c.value));
        ByteChannel ch(pt, device);
        ASSERT_EQ(ch.connect(c.protocol, row->pinSets.front(), row->rates.front()), STATUS_NOERROR)
            << pt.lastError();
        EXPECT_EQ(ch.set(c.parameter, c.value), c.expected) << pt.lastError();
        uint32_t value = 0;
        EXPECT_EQ(ch.get(c.readParameter, value), STATUS_NOERROR);
        EXPECT_EQ(value, c.readValue);
    }
    // Each class answers a GET_CONFIG without pairs with its own text.
    ByteChannel j1708(pt, device);
    ASSERT_EQ(j1708.connect(J1708_PS, {HX_CONNECTOR_10004, {1, 2}}, 9600), STATUS_NOERROR);
    SCONFIG pair{kDataRateParameter, 0};
    SCONFIG_LIST empty{0, &pair};
    EXPECT_EQ(pt.Ioctl(j1708.channel(), GET_CONFIG, &empty, nullptr), ERR_FAILED);
    EXPECT_EQ(pt.lastError(), "J1708 : Invalid NumOfParams value");
}

TEST(E2E, J1850PwmFunctionalTableRefusesTheEntryThatDoesNotFit) {
    Stack stack({.scenario = kPlainScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    const uint32_t device = openDevice(pt);
    ASSERT_NE(device, 0u);
    ByteChannel pwm(pt, device);
    ASSERT_EQ(pwm.connect(J1850PWM, {1, {2, 10}}, 41600), STATUS_NOERROR) << pt.lastError();
    Bytes entries(32);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<uint8_t>(0x40 + i);
    SBYTE_ARRAY all{static_cast<uint32_t>(entries.size()), entries.data()};
    EXPECT_EQ(pt.Ioctl(pwm.channel(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &all, nullptr), STATUS_NOERROR)
        << pt.lastError();
    // Entries already there do not count again; a new one does not fit.
    EXPECT_EQ(pt.Ioctl(pwm.channel(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &all, nullptr), STATUS_NOERROR);
    uint8_t extra[] = {0x6A};
    SBYTE_ARRAY one{1, extra};
    EXPECT_EQ(pt.Ioctl(pwm.channel(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &one, nullptr), ERR_EXCEEDED_LIMIT);
    SBYTE_ARRAY first{1, entries.data()};
    EXPECT_EQ(pt.Ioctl(pwm.channel(), DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &first, nullptr), STATUS_NOERROR);
    EXPECT_EQ(pt.Ioctl(pwm.channel(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &one, nullptr), STATUS_NOERROR);
    EXPECT_EQ(pt.Ioctl(pwm.channel(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(pt.Ioctl(pwm.channel(), CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(pt.Ioctl(pwm.channel(), ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &first, nullptr), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
