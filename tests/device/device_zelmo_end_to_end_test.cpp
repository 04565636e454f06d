// CDeviceZelmo against the real router server program and the engine stand-in: discovery, both
// open forms, close, device information and settings, and what the engine can get wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <future>
#include <span>

#include "device_world.h"
#include "hx/passthru/device/router_server_client.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/socket.h"
#include "hx/wire/frame.h"
#include "hx/wire/router.h"

namespace hx::passthru {
namespace {

using namespace std::chrono_literals;
using test::DeviceWorld;
using Clock = std::chrono::steady_clock;

// Scenario with one USB device; its two self_test lines give count 2 with codes 17 and 33, and the
// description of 33.
constexpr const char* kUsbDevice = "[device]\ntype = usb\nport = USB0\nserial = ZLUSB0001\n"
                                   "fw_version = FW 5.1.2\nhw_version = HW 3\nbl_version = BL 2.0\n"
                                   "self_test = 17 Flash checksum\nself_test = 33 Supply low\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

uint32_t openDefault(DeviceWorld& world, const std::string& configuredPort = "") {
    const auto record = DeviceWorld::openRecord(configuredPort);
    return world.device().vOpenDevice(&record);
}

// A failed read is reported through EXPECT_EQ, but the possibly empty text is still returned so
// the caller's comparison also runs.
std::string serialOf(CDeviceZelmo& device) {
    char serial[kDeviceTextSize] = {};
    EXPECT_EQ(device.vGetSerialNum(0, serial), STATUS_NOERROR);
    return serial;
}

// A second open while open returns ERR_DEVICE_IN_USE and leaves the link up; close is repeatable,
// and afterwards commands return ERR_NO_CONNECTION_ESTABLISHED.
TEST(DeviceEndToEnd, OpenReadsTheDeviceFactsAndCloseTakesEverythingDown) {
    DeviceWorld world(kUsbDevice);
    auto& device = world.device();
    ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
    EXPECT_TRUE(device.isOpen());
    EXPECT_TRUE(device.openedOverUsb());
    EXPECT_TRUE(device.vIsDeviceConnected(false));
    EXPECT_NE(device.clientId(), 255);
    EXPECT_NE(device.analogModuleId(), 0);
    EXPECT_STREQ(device.firmwareVersionAtOpen(), "FW 5.1.2");
    EXPECT_STREQ(device.hardwareVersionAtOpen(), "HW 3");
    EXPECT_STREQ(device.bootVersionAtOpen(), "BL 2.0");

    EXPECT_EQ(serialOf(device), "ZLUSB0001");
    char fw[kDeviceTextSize], dll[kDeviceTextSize], api[kDeviceTextSize], text[kDeviceTextSize];
    ASSERT_EQ(device.vGetRevision(0, fw, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(fw, "FW 5.1.2");
    EXPECT_STREQ(dll, "5.0.0 test");
    EXPECT_STREQ(api, "05.00");
    ASSERT_EQ(device.vGetHWVersion(0, text), STATUS_NOERROR);
    EXPECT_STREQ(text, "HW 3");
    ASSERT_EQ(device.vGetBLVersion(0, text), STATUS_NOERROR);
    EXPECT_STREQ(text, "BL 2.0");

    uint8_t count = 0;
    uint8_t codes[kSelfTestCodeCapacity] = {};
    ASSERT_EQ(device.vGetSelfTestErrorCode(&count, codes), STATUS_NOERROR);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(codes[0], 17);
    EXPECT_EQ(codes[1], 33);
    ASSERT_EQ(device.vGetSelfTestErrorDesc(33, text), STATUS_NOERROR);
    EXPECT_STREQ(text, "Supply low");

    // A second open while open touches nothing.
    EXPECT_EQ(openDefault(world), ERR_DEVICE_IN_USE);
    EXPECT_TRUE(device.vIsDeviceConnected(false));

    EXPECT_EQ(device.vCloseDevice(), STATUS_NOERROR);
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.vIsDeviceConnected(true));
    EXPECT_EQ(device.vni(), nullptr);
    EXPECT_EQ(device.vCloseDevice(), STATUS_NOERROR);
    EXPECT_EQ(device.vGetSelfTestErrorCode(&count, codes), ERR_NO_CONNECTION_ESTABLISHED);
    EXPECT_EQ(device.vPingBT(true), ERR_NO_CONNECTION_ESTABLISHED);

    const auto log = world.logText();
    EXPECT_TRUE(contains(log, "Device currently not connected"));
    EXPECT_TRUE(contains(log, "GetSelfTestPass Num Error Code 0x02"));
    EXPECT_TRUE(contains(log, "CloseDevicePass returned 0x00"));
}

// Three rounds check that close leaves nothing behind that blocks the next open in the same world.
TEST(DeviceEndToEnd, TheDeviceCanBeOpenedAgainAfterClose) {
    DeviceWorld world(kUsbDevice);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
        EXPECT_EQ(serialOf(world.device()), "ZLUSB0001");
        ASSERT_EQ(world.device().vCloseDevice(), STATUS_NOERROR);
    }
}

// The router server is started first, so the failure can only come from the engine port: the port
// file names a port nothing listens on, and open must fail quickly, under 5 s.
TEST(DeviceEndToEnd, EngineNotListeningFailsWithConnectingSocketError) {
    DeviceWorld world(kUsbDevice);
    ASSERT_TRUE(RouterServerClient::instance().start({}));
    world.rewritePortFile(DeviceWorld::freePort());
    const auto start = Clock::now();
    EXPECT_EQ(openDefault(world), ERR_FAILED);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(lastErrorText(), "ERROR connecting socket");
    EXPECT_FALSE(world.device().isOpen());
    std::vector<DiscoveredDevice> found;
    EXPECT_EQ(world.device().vDiscoverDevices(0, 0, &found), ERR_FAILED);
    EXPECT_TRUE(contains(world.logText(), "ERROR connecting socket"));
    // The server itself is still there for the next attempt.
    EXPECT_TRUE(RouterServerClient::instance().isStarted());
}

// A non-zero open_status fails the open before any VNI link exists, and the log records the
// engine's status.
TEST(DeviceEndToEnd, NonZeroOpenStatusNeverOpensTheVniLink) {
    DeviceWorld world("[device]\ntype = usb\nport = USB0\nopen_status = 3\n");
    EXPECT_EQ(openDefault(world), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lastErrorText(), "Can't open device.");
    EXPECT_FALSE(world.device().isOpen());
    EXPECT_EQ(world.device().vni(), nullptr);
    EXPECT_TRUE(contains(world.logText(), "VNI_Device_Open returned 0x03"));
}

// Each fault fails the open at a different step after the VNI link is up, with its own last-error
// text; the healthy world opened afterwards shows nothing shared across the process stays stuck.
TEST(DeviceEndToEnd, OpenFailuresAfterTheVniLinkCloseBothLinks) {
    struct Case {
        const char* fault;
        const char* lastError;
    };
    const Case cases[] = {
        {"fault = error cmd 254", "Device error in client connection."},
        {"fault = error ctl 30", "Device error in retrieving self test description."},
        {"fault = error cmd 250", "Device error in connecting to programming voltage."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceWorld world(std::string(kUsbDevice) + c.fault + "\n");
        EXPECT_EQ(openDefault(world), ERR_FAILED);
        EXPECT_EQ(lastErrorText(), c.lastError);
        EXPECT_FALSE(world.device().isOpen());
        EXPECT_FALSE(world.device().vIsDeviceConnected(false));
        EXPECT_EQ(world.device().vni(), nullptr);
        // Nothing process-wide is left stuck: the next open in a healthy world works.
        DeviceWorld healthy(kUsbDevice);
        EXPECT_EQ(openDefault(healthy), STATUS_NOERROR) << lastErrorText();
    }
}

// Each fault fires once on the serial-number control; cases differ only in whether the link
// survives and whether the call waits out the 3000 ms command timeout, with 2900 ms as the lower
// edge and 10 s as a hang guard.
TEST(DeviceEndToEnd, CommandFailuresAndBrokenRepliesBecomeFailed) {
    // Told apart by what the caller sees afterwards: the link state and how long the call took.
    // Nothing hangs and nothing crashes.
    struct Case {
        const char* fault;
        bool stillConnected;
        bool waitsForTheTimeout; // the command's 3000 ms
    };
    const Case cases[] = {
        {"fault = error ctl 7", true, false},
        {"fault = disconnect ctl 7", false, false},
        {"fault = withhold ctl 7", true, true},
        {"fault = bad_checksum ctl 7", true, true}, // dropped whole: the request times out
        {"fault = wrong_client ctl 7", true, true}, // completes nothing
        {"fault = truncate ctl 7", false, false},   // stream out of step: the link is dropped
        {"fault = close ctl 7", false, false},      // the engine hung up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceWorld world(std::string("[device]\ntype = usb\nport = USB0\nserial = S1\n") + c.fault +
                          " times 1\n");
        ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
        char serial[kDeviceTextSize] = {};
        const auto start = Clock::now();
        EXPECT_EQ(world.device().vGetSerialNum(0, serial), ERR_FAILED);
        const auto took = Clock::now() - start;
        EXPECT_EQ(lastErrorText(), "Device error in retrieving serial number.");
        EXPECT_EQ(world.device().vIsDeviceConnected(false), c.stillConnected);
        EXPECT_EQ(took >= 2900ms, c.waitsForTheTimeout);
        EXPECT_LT(took, 10s);
        // The fault fired once: a link that survived answers the next read.
        EXPECT_EQ(world.device().vGetSerialNum(0, serial) == STATUS_NOERROR, c.stillConnected);
        if (c.stillConnected) {
            EXPECT_STREQ(serial, "S1");
        }
    }
}

// Faults on the router open result: truncating or closing fails with ERR_FAILED, an error status
// with ERR_DEVICE_NOT_CONNECTED; none may take 5 s or leave a VNI link.
TEST(DeviceEndToEnd, BrokenOpenResultsFailTheOpen) {
    struct Case {
        const char* fault;
        uint32_t expected;
    };
    const Case cases[] = {
        {"fault = truncate router open", ERR_FAILED},
        {"fault = close router open", ERR_FAILED},
        {"fault = error router open", ERR_DEVICE_NOT_CONNECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceWorld world(std::string("[device]\ntype = usb\nport = USB0\n") + c.fault + "\n");
        const auto start = Clock::now();
        EXPECT_EQ(openDefault(world), c.expected);
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_FALSE(world.device().isOpen());
        EXPECT_EQ(world.device().vni(), nullptr);
    }
}

TEST(DeviceEndToEnd, DiscoverySkipsABluetoothDeviceThatCannotBeOpened) {
    DeviceWorld world("[device]\ntype = usb\nport = USB0\nserial = U1\n"
                      "[device]\ntype = bluetooth\nport = COM7\nserial = B1\nopen_status = 4\n"
                      "[device]\ntype = ble\nport = Zelmo LE\nserial = L1\n");
    std::vector<DiscoveredDevice> found;
    ASSERT_EQ(world.device().vDiscoverDevices(0, 0, &found), STATUS_NOERROR) << lastErrorText();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].portType, kPortUsb);
    EXPECT_STREQ(found[0].name, "KTA-Zelmo-USB-U1");
    EXPECT_STREQ(found[0].portPath, "\\\\.\\USB0");
    EXPECT_EQ(found[1].portType, kPortBluetoothLe);
    EXPECT_STREQ(found[1].name, "KTA-Zelmo-BLE-L1");
    EXPECT_STREQ(found[1].portPath, "Zelmo LE");
    EXPECT_FALSE(world.device().isOpen());

    // The filter reaches the engine: only the Bluetooth LE device.
    ASSERT_EQ(world.device().vDiscoverDevices(0, kPortBluetoothLe, &found), STATUS_NOERROR);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].name, "KTA-Zelmo-BLE-L1");
    // A port type value the library does not accept fails before any engine request, with "Invalid
    // port type".
    EXPECT_EQ(world.device().vDiscoverDevices(0, 4, &found), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "Invalid port type");
}

// Unlike Bluetooth, a USB device that cannot be opened fails the whole discovery, and the list
// stays empty.
TEST(DeviceEndToEnd, DiscoveryFailsWhenAUsbDeviceCannotBeOpened) {
    DeviceWorld world("[device]\ntype = ble\nport = Zelmo LE\nserial = L1\n"
                      "[device]\ntype = usb\nport = USB0\nserial = U1\nopen_status = 2\n");
    std::vector<DiscoveredDevice> found;
    EXPECT_EQ(world.device().vDiscoverDevices(0, 0, &found), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(world.device().isOpen());
}

// Stands in for the engine on the router link, records the type byte of every frame received, and
// answers discovery and close requests; the result must hold only a discovery request, proving the
// library closed the connection without sending a close request.
TEST(DeviceEndToEnd, DiscoveryEndsItsRouterConnectionWithoutACloseRequest) {
    // A scripted engine on the router link records every frame the library sends on it.
    DeviceWorld world(kUsbDevice);
    ASSERT_TRUE(RouterServerClient::instance().start({}));
    auto listener = platform::listenLoopback(0);
    ASSERT_TRUE(listener);
    world.rewritePortFile(listener->port());
    auto engine = std::async(std::launch::async, [&] {
        std::vector<uint8_t> types;
        auto socket = listener->accept(5000ms);
        if (!socket)
            return types;
        for (;;) {
            // A frame is read in two steps: the 3-byte header gives frameSize(), then the rest is
            // read into the resized buffer.
            wire::Bytes frame(3);
            auto* raw = reinterpret_cast<std::byte*>(frame.data());
            if (socket->recvExact({raw, 3}, 5000ms).status != platform::IoStatus::Ok)
                return types; // the library closed the connection
            const auto header = wire::parseFrameHeader(frame);
            if (!header)
                return types;
            frame.resize(header->frameSize());
            raw = reinterpret_cast<std::byte*>(frame.data());
            if (socket->recvExact({raw + 3, frame.size() - 3}, 5000ms).status != platform::IoStatus::Ok)
                return types;
            types.push_back(frame[0]);
            if (frame[0] == wire::frame::kDiscoveryRequest) {
                const auto result = *wire::encodeDiscoveryResult(0, {});
                socket->sendAll(std::as_bytes(std::span(result)), 2000ms);
            } else if (frame[0] == wire::frame::kCloseRequest) {
                const auto result = wire::encodeCloseResult(0);
                socket->sendAll(std::as_bytes(std::span(result)), 2000ms);
            }
        }
    });
    // The list starts with one entry, so an empty result shows discovery cleared it.
    std::vector<DiscoveredDevice> found(1);
    EXPECT_EQ(world.device().vDiscoverDevices(0, 0, &found), STATUS_NOERROR) << lastErrorText();
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(engine.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(engine.get(), std::vector<uint8_t>{wire::frame::kDiscoveryRequest});
}

TEST(DeviceEndToEnd, DiscoveryWithNoDevicesIsAnEmptyList) {
    DeviceWorld world("[engine]\ndiscovery_status = 0\n");
    std::vector<DiscoveredDevice> found(1);
    EXPECT_EQ(world.device().vDiscoverDevices(0, 0, &found), STATUS_NOERROR);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(contains(world.logText(), "No Devices Discovered"));
}

// A discovery status of 9 fails with "Discovery Error."; a withheld discovery result makes open,
// which discovers first, wait at least about 5 s and fail with "Discovery Timeout.".
TEST(DeviceEndToEnd, DiscoveryErrorStatusAndTimeout) {
    {
        DeviceWorld world("[engine]\ndiscovery_status = 9\n[device]\ntype = usb\n");
        std::vector<DiscoveredDevice> found;
        EXPECT_EQ(world.device().vDiscoverDevices(0, 0, &found), ERR_FAILED);
        EXPECT_EQ(lastErrorText(), "Discovery Error.");
        EXPECT_TRUE(contains(world.logText(), "VNI_Discovery returned 0x09"));
    }
    {
        DeviceWorld world("[engine]\nfault = withhold router discovery\n[device]\ntype = usb\n");
        const auto start = Clock::now();
        EXPECT_EQ(openDefault(world), ERR_FAILED);
        EXPECT_GE(Clock::now() - start, 4900ms);
        EXPECT_EQ(lastErrorText(), "Discovery Timeout.");
    }
}

// The configured port names the Bluetooth device, yet the USB device is the one opened, as its
// serial shows.
TEST(DeviceEndToEnd, AUsbDeviceIsOpenedInPreferenceToTheNamedBluetoothDevice) {
    DeviceWorld world("[device]\ntype = bluetooth\nport = COM7\nserial = B1\n"
                      "[device]\ntype = usb\nport = USB0\nserial = U1\n");
    ASSERT_EQ(openDefault(world, "COM7"), STATUS_NOERROR) << lastErrorText();
    EXPECT_TRUE(world.device().openedOverUsb());
    EXPECT_EQ(serialOf(world.device()), "U1");
}

TEST(DeviceEndToEnd, ConfiguredPortChoosesBluetoothOrBluetoothLe) {
    struct Case {
        const char* configured;
        const char* expectedSerial;
    };
    // COM with a non-zero number is a serial port, also as the path discovery gives it; COM0 and a
    // bare COM are Bluetooth LE names.
    const Case cases[] = {{"COM7", "BT7"}, {"\\\\.\\COM7", "BT7"}, {"COM0", "LE0"}, {"COM", "LEBARE"}};
    const std::string scenario = "[device]\ntype = bluetooth\nport = COM7\nserial = BT7\n"
                                 "[device]\ntype = bluetooth\nport = COM0\nserial = BT0\n"
                                 "[device]\ntype = ble\nport = COM0\nserial = LE0\n"
                                 "[device]\ntype = ble\nport = COM\nserial = LEBARE\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        DeviceWorld world(scenario);
        ASSERT_EQ(openDefault(world, c.configured), STATUS_NOERROR) << lastErrorText();
        EXPECT_FALSE(world.device().openedOverUsb());
        EXPECT_EQ(serialOf(world.device()), c.expectedSerial);
    }
}

// Steps run in order because each result depends on what earlier steps left on the pins: 5000 to
// 20000 is accepted, pins 11 and 12 exclude each other, kOff releases a pin, and the short value
// is refused on pin 15 while pin 9 holds it.
TEST(DeviceEndToEnd, ProgrammingVoltageRules) {
    DeviceWorld world(kUsbDevice);
    auto& device = world.device();
    ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
    constexpr uint32_t kOff = 0xFFFFFFFF;
    constexpr uint32_t kShort = 0xFFFFFFFE;
    struct Step {
        uint32_t pin;
        uint32_t voltage;
        uint32_t expected;
    };
    const Step steps[] = {
        {12, 4999, ERR_NOT_SUPPORTED},                                 // too low
        {12, 20001, ERR_NOT_SUPPORTED},                                // too high
        {12, kShort, ERR_NOT_SUPPORTED},                               // short counts as too high on pin 12
        {7, 12000, ERR_PIN_INVALID},                                   // no such pin
        {12, 20000, STATUS_NOERROR},     {11, 12000, ERR_PIN_INVALID}, // pin 12 already holds a voltage
        {12, kOff, STATUS_NOERROR},      {11, 12000, STATUS_NOERROR},
        {15, 12000, ERR_NOT_SUPPORTED}, // pin 15 takes no voltage
        {11, kOff, STATUS_NOERROR},      {9, kShort, STATUS_NOERROR},
        {15, kShort, ERR_NOT_SUPPORTED}, // not while pin 9 is shorted
        {6, kShort, STATUS_NOERROR},     // accepted without a command
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "pin " << s.pin << " voltage " << s.voltage);
        EXPECT_EQ(device.vProgrammingVoltage(0, s.pin, s.voltage), s.expected);
    }
    const auto log = world.logText();
    EXPECT_TRUE(contains(log, "Battery voltage is Low"));
    EXPECT_TRUE(contains(log, "Battery voltage is High"));
    EXPECT_TRUE(contains(log, "Battery voltage for Pin 15 is invalid"));
}

// A fresh store reads as zeros and logs that it is empty; 0x8008 stores three values that a later
// 0x8007 call reads back, and a null array is refused.
TEST(DeviceEndToEnd, DataStorageRoundTripAndEmptyReadsAsZeros) {
    DeviceWorld world(kUsbDevice);
    auto& device = world.device();
    ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
    uint32_t values[4] = {7, 7, 7, 7};
    ASSERT_EQ(device.vDataStorage(0x8007, values, 4), STATUS_NOERROR);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[3], 0u);
    EXPECT_TRUE(contains(world.logText(), "Data Storage is empty."));

    uint32_t written[3] = {0x12, 0xABCDEF01, 0};
    ASSERT_EQ(device.vDataStorage(0x8008, written, 3), STATUS_NOERROR);
    uint32_t read[3] = {};
    ASSERT_EQ(device.vDataStorage(0x8007, read, 3), STATUS_NOERROR);
    EXPECT_EQ(read[0], 0x12u);
    EXPECT_EQ(read[1], 0xABCDEF01u);
    EXPECT_EQ(device.vDataStorage(0x8007, nullptr, 3), ERR_NULL_PARAMETER);
}

TEST(DeviceEndToEnd, SettingsAnswerOnAnOpenUsbDevice) {
    DeviceWorld world(kUsbDevice);
    auto& device = world.device();
    ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
    EXPECT_EQ(device.vEnableBluetoothDiscovery(), STATUS_NOERROR);
    EXPECT_EQ(device.vDisableBluetoothDiscovery(), STATUS_NOERROR);
    EXPECT_EQ(device.vSetSessionBluetoothDiscovery(), STATUS_NOERROR);
    EXPECT_EQ(device.vPingBT(true), STATUS_NOERROR);
    EXPECT_EQ(device.vBTDiscovery(true), STATUS_NOERROR);
    EXPECT_EQ(device.vAVLSetting(false), STATUS_NOERROR);
    EXPECT_EQ(device.vReset(), STATUS_NOERROR);
    EXPECT_EQ(device.vGetSerialNum(0, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(device.vGetSelfTestErrorDesc(1, nullptr), ERR_NULL_PARAMETER);
}

// A close result that never arrives makes close wait about 5 s, but it still returns
// STATUS_NOERROR, tears the device down and logs the timeout.
TEST(DeviceEndToEnd, CloseResultThatNeverComesDelaysCloseAndStillTearsDown) {
    DeviceWorld world("[device]\ntype = usb\nport = USB0\nfault = withhold router close\n");
    ASSERT_EQ(openDefault(world), STATUS_NOERROR) << lastErrorText();
    const auto start = Clock::now();
    EXPECT_EQ(world.device().vCloseDevice(), STATUS_NOERROR);
    EXPECT_GE(Clock::now() - start, 4900ms);
    EXPECT_FALSE(world.device().isOpen());
    EXPECT_TRUE(contains(world.logText(), "ERROR Timeout."));
}

} // namespace
} // namespace hx::passthru
