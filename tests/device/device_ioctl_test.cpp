// CDeviceZelmo::vIoctl against a scripted engine: the reads, what is refused before anything is
// sent, and the queries answered from the device's tables.
#include <functional>

#include "ioctl_fixture.h"

namespace hx::passthru::testing_ioctl {
namespace {

using IoctlTest = IoctlFixture;

TEST_F(IoctlTest, ReadsSendTheirRequestAndAcceptOnlyAWholeReply) {
    struct Case {
        const char* what;
        uint32_t ioctlId;
        uint8_t command;                  // analog Initialize or system-manager control
        wire::Bytes request;              // what the device sends
        std::optional<wire::Bytes> reply; // nullopt: the default answer (the pin's voltage)
        uint32_t status;
        uint32_t value; // written to the output on success
        bool errorReply = false;
    };
    constexpr uint8_t analog = wire::modcmd::kInitialize;
    constexpr uint8_t control = wire::cmd::kSysMngrIoControl;
    const Case cases[] = {
        {"battery", READ_PIN_VOLTAGE, analog, {2, 16}, std::nullopt, STATUS_NOERROR, 12600},
        {"programming pin 16", 0x800E, analog, {2, 16}, std::nullopt, STATUS_NOERROR, 12600},
        {"vehicle power", 0x10003, analog, {2, 16}, std::nullopt, STATUS_NOERROR, 12600},
        {"wall jack", 0x10002, analog, {2, 21}, std::nullopt, STATUS_NOERROR, 5000},
        {"ignition", 0x10007, analog, {2, 1}, std::nullopt, STATUS_NOERROR, 11000},
        {"voltage reply too short",
         READ_PIN_VOLTAGE,
         analog,
         {2, 16},
         wire::Bytes{0, 0, 0x31},
         ERR_FAILED,
         0},
        {"voltage reply too long",
         READ_PIN_VOLTAGE,
         analog,
         {2, 16},
         wire::Bytes{0, 0, 0x31, 0x38, 0},
         ERR_FAILED,
         0},
        {"voltage error reply", READ_PIN_VOLTAGE, analog, {2, 16}, std::nullopt, ERR_FAILED, 0, true},
        {"time stamp",
         0x10106,
         control,
         {21},
         wire::Bytes{21, 0x00, 0x0F, 0x42, 0x41},
         STATUS_NOERROR,
         1000001},
        {"time stamp in ms",
         0x10101,
         control,
         {21},
         wire::Bytes{21, 0x00, 0x0F, 0x42, 0x41},
         STATUS_NOERROR,
         1000},
        {"time stamp reply too short",
         0x10106,
         control,
         {21},
         wire::Bytes{21, 0x00, 0x0F, 0x42},
         ERR_FAILED,
         0},
        {"time stamp of another code",
         0x10106,
         control,
         {21},
         wire::Bytes{7, 0x00, 0x0F, 0x42, 0x41},
         ERR_FAILED,
         0},
    };
    setPinVoltage(16, 12600);
    setPinVoltage(21, 5000);
    setPinVoltage(1, 11000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply || c.errorReply)
            setReply(c.command, c.reply);
        uint32_t pin16 = 16;
        RESOURCE_STRUCT resource{J1962_CONNECTOR, 1, &pin16};
        uint32_t out = 0xEEEEEEEE;
        mark();
        EXPECT_EQ(device.vIoctl(0, c.ioctlId, c.ioctlId == 0x800E ? &resource : nullptr, &out), c.status);
        EXPECT_EQ(out, c.status == STATUS_NOERROR ? c.value : 0xEEEEEEEE);
        const auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].header.command, c.command);
        EXPECT_EQ(s[0].header.destination, c.command == analog ? kAnalogModule : wire::kSystemManagerId);
        EXPECT_EQ(s[0].data, c.request);
        {
            std::lock_guard lock(mutex);
            replies.clear();
        }
    }
}

TEST_F(IoctlTest, RefusedBeforeAnythingIsSent) {
    uint32_t value = 0;
    uint32_t pin15 = 15;
    RESOURCE_STRUCT wrongPin{J1962_CONNECTOR, 1, &pin15};
    RESOURCE_STRUCT noList{J1962_CONNECTOR, 1, nullptr};
    uint8_t byte = 0x33;
    SBYTE_ARRAY bytes{1, &byte};
    SBYTE_ARRAY noBytes{1, nullptr};
    PASSTHRU_MSG msg{};
    SCONFIG pins{0x8001, 0x060E};
    SCONFIG j1939Pins{0x803D, 0x0102};
    struct Case {
        const char* what;
        uint32_t slot;
        uint32_t ioctlId;
        void* input;
        void* output;
        uint32_t status;
    };
    const Case cases[] = {
        {"voltage without output", 0, READ_PIN_VOLTAGE, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"ignition without output", 0, 0x10007, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"time stamp without output", 0, 0x10101, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"programming voltage of pin 15", 0, 0x800E, &wrongPin, &value, ERR_PIN_INVALID},
        {"programming voltage without pins", 0, 0x800E, &noList, &value, ERR_NULL_PARAMETER},
        {"programming voltage without input", 0, 0x800E, nullptr, &value, ERR_NULL_PARAMETER},
        {"fast init without input", 1, FAST_INIT, nullptr, &msg, ERR_NULL_PARAMETER},
        {"fast init without output", 1, FAST_INIT, &msg, nullptr, ERR_NULL_PARAMETER},
        {"five baud without input", 1, FIVE_BAUD_INIT, nullptr, &bytes, ERR_NULL_PARAMETER},
        {"five baud without output", 1, FIVE_BAUD_INIT, &bytes, nullptr, ERR_NULL_PARAMETER},
        {"five baud output without bytes", 1, FIVE_BAUD_INIT, &bytes, &noBytes, ERR_NULL_PARAMETER},
        {"J1939 protection without input", 1, PROTECT_J1939_ADDR, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"J1939 protection too short", 1, PROTECT_J1939_ADDR, &bytes, nullptr, ERR_INVALID_IOCTL_VALUE},
        {"set config without pair", 1, SET_CONFIG, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"pins of a free slot", 1, SET_CONFIG, &pins, nullptr, ERR_INVALID_PROTOCOL_ID},
        {"J1939 pins of a free slot", 1, SET_CONFIG, &j1939Pins, nullptr, ERR_INVALID_PROTOCOL_ID},
        {"get config", 1, GET_CONFIG, nullptr, nullptr, STATUS_NOERROR},
        {"vendor 0x10000", 0, 0x10000, &value, nullptr, ERR_NOT_SUPPORTED},
        {"vendor 0x10005", 0, 0x10005, nullptr, nullptr, ERR_NOT_SUPPORTED},
        {"device info without output", 0, GET_DEVICE_INFO, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"protocol info without input", 0, GET_PROTOCOL_INFO, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"resource info without output", 0, 0x8010, &value, nullptr, ERR_NULL_PARAMETER},
        {"an ioctl the device does not know", 1, 0x12345, nullptr, nullptr, STATUS_NOERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mark();
        EXPECT_EQ(device.vIoctl(c.slot, c.ioctlId, c.input, c.output), c.status);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(IoctlTest, DeviceInfoReadsTheSerialNumberOnlyForItsParameter) {
    setReply(wire::cmd::kSysMngrIoControl, wire::Bytes{7, '0', '0', '1', 'A', '2', 0});
    SPARAM entries[] = {{6, 1, 0}, {1, 0, 0}};
    SPARAM_LIST list{2, entries};
    mark();
    ASSERT_EQ(device.vIoctl(0, GET_DEVICE_INFO, nullptr, &list), STATUS_NOERROR);
    EXPECT_EQ(entries[0].Value, 0x40005u);
    EXPECT_EQ(entries[1].Value, 0x1A2u);
    EXPECT_EQ(entries[1].Supported, 1u);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].data, wire::Bytes{wire::ctl::kReadSerialNumber});

    // A failed read leaves the entry unsupported; the rest of the list is still answered.
    setReply(wire::cmd::kSysMngrIoControl, std::nullopt);
    entries[0] = {6, 1, 0};
    entries[1] = {1, 0, 1};
    ASSERT_EQ(device.vIoctl(0, GET_DEVICE_INFO, nullptr, &list), STATUS_NOERROR);
    EXPECT_EQ(entries[1].Supported, 0u);

    mark();
    SPARAM other[] = {{2, 0x10003, 9}};
    list = {1, other};
    ASSERT_EQ(device.vIoctl(0, GET_DEVICE_INFO, nullptr, &list), STATUS_NOERROR);
    EXPECT_EQ(other[0].Value, 0u);
    EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace hx::passthru::testing_ioctl
