// The order of the argument checks and the last-error texts, with and without an open device.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_memory.h"
#include "stack.h"

namespace hx::e2e {
namespace {

struct CheckCase {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
    const char* text; // expected last-error text, or nullptr to leave it unchecked
};

void runCases(const PassThru& pt, const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (c.text) {
            EXPECT_EQ(pt.lastError(), c.text) << c.what;
        }
    }
}

constexpr const char* kNullText = "NULL pointer supplied where a valid pointer is required";

TEST(E2E, ChecksWithoutAnOpenDevice) {
    Stack stack;
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    uint32_t id = 0;
    uint32_t channel = 0;
    uint32_t pins[] = {6, 14};
    char a[80], b[80], c[80];
    PASSTHRU_MSG msg{};
    uint32_t one = 1;
    SCHANNELSET set{0, 0, nullptr};
    SDEVICE device{};
    char version[8] = {};
    runCases(
        pt,
        {
            {"GetVersionStr 5 bytes", [&] { return pt.GetVersionStr(version, 5); }, STATUS_NOERROR, nullptr},
            {"GetVersionStr 4 bytes", [&] { return pt.GetVersionStr(version, 4); }, ERR_EXCEEDED_LIMIT,
             nullptr},
            {"ioctl 0x0F before anything", [&] { return pt.Ioctl(0, 0x0F, nullptr, nullptr); },
             ERR_NOT_SUPPORTED, "Device cannot support requested functionality mandated in this document."},
            {"open NULL name", [&] { return pt.Open(nullptr, &id); }, ERR_NULL_PARAMETER, kNullText},
            {"open before a scan", [&] { return pt.Open("KTA-Zelmo-USB-ZL0000001", &id); },
             ERR_DEVICE_NOT_CONNECTED, "Unable to communicate with device"},
            {"read version, no device", [&] { return pt.ReadVersion(101, a, b, c); }, ERR_INVALID_DEVICE_ID,
             "Device ID Invalid"},
            {"close, never opened", [&] { return pt.Close(0); }, ERR_DEVICE_NOT_OPEN,
             "PassThruOpen has not been successfully called"},
            {"next device before a scan", [&] { return pt.GetNextDevice(&device); }, ERR_BUFFER_EMPTY,
             nullptr},
            {"select, no device", [&] { return pt.Select(&set, 1, 0); }, ERR_DEVICE_NOT_OPEN, nullptr},
            // Connect: the resource list first, then device ID 0, the connector, the flags, the device.
            {"connect NULL resources",
             [&] {
                 return pt.Connect(0, CAN, 0, 500000, {1, 2, nullptr}, &channel);
             },
             ERR_NULL_PARAMETER, nullptr},
            {"connect device 0",
             [&] {
                 return pt.Connect(0, CAN, 0, 500000, {7, 2, pins}, &channel);
             },
             ERR_DEVICE_NOT_OPEN, nullptr},
            {"connect bad connector",
             [&] {
                 return pt.Connect(5, CAN, 0, 500000, {7, 2, pins}, &channel);
             },
             ERR_PIN_INVALID, "Invalid pin number or voltage already applied to a pin."},
            {"connect K-line flag on CAN",
             [&] {
                 return pt.Connect(5, CAN, 0x1000, 500000, {1, 2, pins}, &channel);
             },
             ERR_INVALID_FLAGS, "Invalid flag values"},
            {"connect J1939 without 29-bit",
             [&] {
                 return pt.Connect(5, J1939_PS, 0, 250000, {1, 2, pins}, &channel);
             },
             ERR_NOT_SUPPORTED, nullptr},
            {"connect ethernet flag on CAN",
             [&] {
                 return pt.Connect(5, CAN, 0x20000, 500000, {1, 2, pins}, &channel);
             },
             ERR_INVALID_FLAGS, nullptr},
            {"connect both-ids flag on J1939",
             [&] {
                 return pt.Connect(5, J1939_PS, 0x900, 250000, {1, 2, pins}, &channel);
             },
             ERR_INVALID_FLAGS, nullptr},
            {"connect no-checksum flag on CAN",
             [&] {
                 return pt.Connect(5, CAN, 0x200, 500000, {1, 2, pins}, &channel);
             },
             ERR_INVALID_FLAGS, nullptr},
            {"connect 29-bit flag on ISO 9141",
             [&] {
                 return pt.Connect(5, ISO9141, 0x100, 10400, {1, 2, pins}, &channel);
             },
             ERR_INVALID_FLAGS, nullptr},
            {"connect TP 2.0 29-bit without both-ids",
             [&] {
                 return pt.Connect(5, TP2_0_PS, 0x100, 500000, {1, 2, pins}, &channel);
             },
             ERR_NOT_SUPPORTED, nullptr},
            {"connect K-line flags that fit, no device",
             [&] {
                 return pt.Connect(5, ISO9141, 0x1200, 10400, {1, 2, pins}, &channel);
             },
             ERR_INVALID_DEVICE_ID, nullptr},
            {"connect, no device",
             [&] {
                 return pt.Connect(5, CAN, 0, 500000, {1, 2, pins}, &channel);
             },
             ERR_INVALID_DEVICE_ID, nullptr},
            {"queue, no device", [&] { return pt.QueueMsgs(1, &msg, &one); }, ERR_INVALID_DEVICE_ID, nullptr},
            {"logical connect, no device", [&] { return pt.LogicalConnect(1, 0x200, 0, nullptr, &channel); },
             ERR_DEVICE_NOT_OPEN, nullptr},
        });
    EXPECT_STREQ(version, "3.10");
}

TEST(E2E, OpenWithoutRegistrationFailsWithItsText) {
    Stack stack({.registered = false});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    uint32_t count = 0;
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(count, 1u);
    uint32_t id = 0;
    EXPECT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), ERR_FAILED);
    EXPECT_EQ(pt.lastError(), "Main : Registry not available or incorrect entries");
}

TEST(E2E, ChecksWithAnOpenDevice) {
    Stack stack;
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    const uint32_t id = pt.scanAndOpen();
    ASSERT_EQ(id, 101u) << pt.lastError();

    uint32_t channel = 0;
    uint32_t pins[] = {6, 14};
    uint8_t bytes[16] = {};
    PASSTHRU_MSG msg{CAN, 0, 0, 0, 0, 4, 0, bytes, 16};
    PASSTHRU_MSG shorter{CAN, 0, 0, 0, 0, 3, 0, bytes, 16};
    PASSTHRU_MSG msgs[2] = {};
    uint32_t zero = 0;
    uint32_t one = 1;
    uint32_t filter = 0;
    uint32_t other = 0;
    SCONFIG outside{0x01, 0};
    SCONFIG_LIST empty{0, &outside};
    SCONFIG_LIST notDeviceConfig{1, &outside};
    uint32_t list[] = {0};
    uint32_t unknown[] = {7};
    SCHANNELSET zeroId{1, 1, list};
    SCHANNELSET unknownId{1, 1, unknown};
    SCHANNELSET tooMany{1, 2, unknown};
    SCHANNELSET none{0, 0, list};
    uint8_t descriptor[18] = {};
    // Lists of one entry right before a page that cannot be read, with counts that claim more.
    GuardedBytes oneChannel(sizeof(uint32_t));
    ASSERT_TRUE(oneChannel.ok());
    *oneChannel.as<uint32_t>() = 1;
    SCHANNELSET hugeCount{0x7FFFFFFF, 1, oneChannel.as<uint32_t>()};
    SCHANNELSET justTooMany{100, 1, oneChannel.as<uint32_t>()};
    GuardedBytes oneParameter(sizeof(SCONFIG));
    ASSERT_TRUE(oneParameter.ok());
    *oneParameter.as<SCONFIG>() = SCONFIG{0xC003, 0};
    SCONFIG_LIST hugeParams{0x7FFFFFFF, oneParameter.as<SCONFIG>()};
    SCONFIG_LIST elevenParams{11, oneParameter.as<SCONFIG>()};
    // Start repeat: the setup is checked before the channel.
    uint8_t repeatBytes[12] = {1, 2, 3, 4};
    const auto repeatSetup = [&](uint32_t interval) {
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = interval;
        for (PASSTHRU_MSG& m : setup.RepeatMsgData)
            m = PASSTHRU_MSG{CAN, 0, 0, 0, 0, 4, 0, repeatBytes, sizeof repeatBytes};
        return setup;
    };
    const auto startRepeat = [&](uint32_t interval) {
        REPEAT_MSG_SETUP setup = repeatSetup(interval);
        uint32_t repeatId = 0;
        return pt.Ioctl(1, START_REPEAT_MESSAGE, &setup, &repeatId);
    };
    runCases(
        pt,
        {
            {"second open while open", [&] { return pt.Open("KTA-Zelmo-USB-ZL0000001", nullptr); },
             ERR_DEVICE_IN_USE, "Device is currently open."},
            {"connect a protocol without a class",
             [&] {
                 return pt.Connect(id, SCI_A_TRANS, 0, 7812, {1, 2, pins}, &channel);
             },
             ERR_INVALID_PROTOCOL_ID,
             "Invalid ProtocolID value..unsupported ProtocolID or a resource conflict."},
            {"connect, stale device ID",
             [&] {
                 return pt.Connect(id + 1, SCI_A_TRANS, 0, 7812, {1, 2, pins}, &channel);
             },
             ERR_INVALID_DEVICE_ID, nullptr},
            {"connect NULL channel pointer",
             [&] {
                 return pt.Connect(id, SCI_A_TRANS, 0, 7812, {1, 2, pins}, nullptr);
             },
             ERR_NULL_PARAMETER, nullptr},
            {"queue zero messages", [&] { return pt.QueueMsgs(1, &msg, &zero); }, ERR_FAILED,
             "Main : Invalid NumMsgs value"},
            {"queue to no channel", [&] { return pt.QueueMsgs(1, &msg, &one); }, ERR_INVALID_CHANNEL_ID,
             "Invalid ChannelID value"},
            {"read zero messages", [&] { return pt.ReadMsgs(1, msgs, &zero, 0); }, STATUS_NOERROR, nullptr},
            {"read from no channel", [&] { return pt.ReadMsgs(1, msgs, &one, 0); }, ERR_INVALID_CHANNEL_ID,
             nullptr},
            {"filter NULL mask", [&] { return pt.StartMsgFilter(1, 1, nullptr, &msg, &filter); },
             ERR_NULL_PARAMETER, nullptr},
            {"filter type 3", [&] { return pt.StartMsgFilter(1, 3, &msg, &msg, &filter); },
             ERR_FILTER_TYPE_NOT_SUPPORTED, "Filter Type invalid"},
            {"filter sizes differ", [&] { return pt.StartMsgFilter(1, 1, &msg, &shorter, &filter); },
             ERR_INVALID_MSG, nullptr},
            {"filter on no channel", [&] { return pt.StartMsgFilter(1, 1, &msg, &msg, &filter); },
             ERR_INVALID_CHANNEL_ID, nullptr},
            {"periodic NULL id", [&] { return pt.StartPeriodicMsg(1, &msg, nullptr, 100); },
             ERR_NULL_PARAMETER, nullptr},
            {"ioctl unknown id", [&] { return pt.Ioctl(id, 0x9999, nullptr, nullptr); }, ERR_INVALID_IOCTL_ID,
             "Invalid IoctlID value."},
            {"ioctl sent only by the library", [&] { return pt.Ioctl(1, 0x11000, nullptr, nullptr); },
             ERR_INVALID_IOCTL_ID, nullptr},
            {"ioctl 0x0E", [&] { return pt.Ioctl(id, 0x0E, nullptr, nullptr); }, ERR_NOT_SUPPORTED, nullptr},
            {"device ioctl to a wrong ID", [&] { return pt.Ioctl(id + 3, 0x800C, nullptr, &other); },
             ERR_INVALID_DEVICE_ID, nullptr},
            {"device ioctl NULL output", [&] { return pt.Ioctl(id, 0x800C, nullptr, nullptr); },
             ERR_NULL_PARAMETER, nullptr},
            {"clear Tx with input", [&] { return pt.Ioctl(1, 0x07, &other, nullptr); }, ERR_NULL_REQUIRED,
             "A parameter that is requred to be NULL is not set to NULL"},
            {"clear Tx on no channel", [&] { return pt.Ioctl(1, 0x07, nullptr, nullptr); },
             ERR_INVALID_CHANNEL_ID, nullptr},
            {"stop repeat with an output", [&] { return pt.Ioctl(1, STOP_REPEAT_MESSAGE, &one, &other); },
             ERR_NULL_REQUIRED, nullptr},
            {"stop repeat on no channel", [&] { return pt.Ioctl(1, STOP_REPEAT_MESSAGE, &one, nullptr); },
             ERR_INVALID_CHANNEL_ID, nullptr},
            {"repeat every 4 ms", [&] { return startRepeat(4); }, ERR_INVALID_TIME_INTERVAL,
             "Invalid TimeInterval value."},
            {"repeat every 5 ms, no channel", [&] { return startRepeat(5); }, ERR_INVALID_CHANNEL_ID,
             nullptr},
            {"repeat every 65535 ms, no channel", [&] { return startRepeat(65535); }, ERR_INVALID_CHANNEL_ID,
             nullptr},
            {"repeat every 65536 ms", [&] { return startRepeat(65536); }, ERR_INVALID_TIME_INTERVAL, nullptr},
            {"device config, huge count", [&] { return pt.Ioctl(id, 0x8007, &hugeParams, nullptr); },
             ERR_FAILED, "Invalid NumOfParams value"},
            {"device config, more than there are",
             [&] { return pt.Ioctl(id, 0x8008, &elevenParams, nullptr); }, ERR_FAILED,
             "Invalid NumOfParams value"},
            {"device config, no parameters", [&] { return pt.Ioctl(id, 0x8007, &empty, nullptr); },
             ERR_FAILED, "Invalid NumOfParams value"},
            {"device config, none in range", [&] { return pt.Ioctl(id, 0x8007, &notDeviceConfig, nullptr); },
             ERR_NOT_SUPPORTED, nullptr},
            {"select type 2", [&] { return pt.Select(&none, 2, 0); }, ERR_SELECT_TYPE_NOT_SUPPORTED,
             "Select type is not valid"},
            {"select NULL set", [&] { return pt.Select(nullptr, 1, 0); }, ERR_NULL_PARAMETER, nullptr},
            {"select threshold above count", [&] { return pt.Select(&tooMany, 1, 0); }, ERR_EXCEEDED_LIMIT,
             nullptr},
            {"select time-out too long", [&] { return pt.Select(&none, 1, 30001); }, ERR_FAILED,
             "Timeout set not valid"},
            {"select channel 0", [&] { return pt.Select(&zeroId, 1, 0); }, ERR_NULL_PARAMETER, nullptr},
            {"select unknown channel", [&] { return pt.Select(&unknownId, 1, 0); }, ERR_INVALID_CHANNEL_ID,
             nullptr},
            {"select nothing", [&] { return pt.Select(&none, 1, 0); }, STATUS_NOERROR,
             "Function call successful"},
            {"select, huge count", [&] { return pt.Select(&hugeCount, 1, 0); }, ERR_EXCEEDED_LIMIT, nullptr},
            {"select, more than there are channels", [&] { return pt.Select(&justTooMany, 1, 0); },
             ERR_EXCEEDED_LIMIT, nullptr},
            {"logical NULL channel pointer",
             [&] { return pt.LogicalConnect(1, 0x200, 0, descriptor, nullptr); }, ERR_NULL_PARAMETER,
             nullptr},
            {"logical J1939 with descriptor",
             [&] { return pt.LogicalConnect(1, 0x8200, 0, descriptor, &channel); }, ERR_NULL_REQUIRED,
             nullptr},
            {"logical without descriptor", [&] { return pt.LogicalConnect(1, 0x1234, 0, nullptr, &channel); },
             ERR_NULL_PARAMETER, nullptr},
            {"logical over no channel", [&] { return pt.LogicalConnect(1, 0x200, 0, descriptor, &channel); },
             ERR_INVALID_CHANNEL_ID, nullptr},
        });
    EXPECT_EQ(none.ChannelCount, 0u);
    EXPECT_EQ(hugeCount.ChannelCount, 0x7FFFFFFFu);
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

TEST(E2E, OpenReadsNoFurtherThanTheLongestDeviceName) {
    Stack stack;
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    uint32_t count = 0;
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    uint32_t id = 0;
    // 80 characters without a terminator: no device has such a name.
    GuardedBytes unterminated(HX_SDEVICE_NAME_SIZE);
    ASSERT_TRUE(unterminated.ok());
    const std::string tooLong(HX_SDEVICE_NAME_SIZE, 'K');
    EXPECT_EQ(pt.Open(guardedText(unterminated, tooLong.c_str(), tooLong.size()), &id),
              ERR_DEVICE_NOT_CONNECTED);
    // The real name ending right at the guard page opens.
    const std::string name = "KTA-Zelmo-USB-ZL0000001";
    GuardedBytes exact(name.size() + 1);
    ASSERT_TRUE(exact.ok());
    ASSERT_EQ(pt.Open(guardedText(exact, name.c_str(), name.size() + 1), &id), STATUS_NOERROR)
        << pt.lastError();
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
