// The parts of the device object that need no engine: the base behaviour of the operation table,
// the channel slots and the connected flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hx/passthru/device/device_zelmo.h"

namespace hx::passthru {
namespace {

class DeviceLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::temp_directory_path() /
               ("hx-device-local-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
        log.open(path, 0xF, path, 0);
    }
    void TearDown() override {
        log.close();
        std::filesystem::remove(path);
    }
    std::string logText() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path path;
    DebugLog log;
};

TEST_F(DeviceLocalTest, OperationsNotProvidedAnswerNotSupportedWithTwoLogLines) {
    CDeviceZelmo device(&log);
    char text[kDeviceTextSize];
    EXPECT_EQ(device.vReadZRString(0, text), ERR_NOT_SUPPORTED);
    EXPECT_EQ(device.vWriteZRString(0, text), ERR_NOT_SUPPORTED);
    uint32_t slot = 0;
    // A protocol of no row (the vendor CCD protocol) is refused before anything else.
    EXPECT_EQ(device.vConnectProtocol(0x10000, 0, 7812, 0, 0, nullptr, nullptr, nullptr, &slot, 0),
              ERR_NOT_SUPPORTED);
    EXPECT_EQ(device.vConnectProtocol(5, 0, 500000, 0, 0, nullptr, nullptr, nullptr, &slot, 0),
              ERR_DEVICE_NOT_CONNECTED);
    const auto t = logText();
    EXPECT_NE(t.find("vReadZRString()"), std::string::npos);
    EXPECT_NE(t.find("returned 0x01"), std::string::npos);
    EXPECT_NE(t.find("Protocol 0x10000 not supported"), std::string::npos);
    EXPECT_NE(t.find("DeviceZelmo"), std::string::npos);
}

TEST_F(DeviceLocalTest, GetChannelIdMapsModuleIdentifiersToSlots) {
    CDeviceZelmo device(&log);
    device.bindSlotForTest(5, 0x8008, 0x21);
    device.bindSlotForTest(137, 0x8008, 0x22);
    EXPECT_EQ(device.GetChannelID(0x21), 5u);
    EXPECT_EQ(device.GetChannelID(0x22), 137u);
    EXPECT_EQ(device.GetChannelID(0x23), 0u);
    EXPECT_EQ(device.GetChannelID(0), 0u);
    const auto t = logText();
    EXPECT_NE(t.find("enProtocolID = 35 Invalid"), std::string::npos);
    EXPECT_NE(t.find("bProtocol = 0 Invalid"), std::string::npos);
}

TEST_F(DeviceLocalTest, ConnectedFlagLogsOnlyWhenAsked) {
    CDeviceZelmo device(&log);
    EXPECT_FALSE(device.vIsDeviceConnected(false));
    EXPECT_EQ(logText().find("Device currently not connected"), std::string::npos);
    EXPECT_FALSE(device.vIsDeviceConnected(true));
    EXPECT_NE(logText().find("Device currently not connected"), std::string::npos);
}

TEST_F(DeviceLocalTest, DeviceQueriesOnAClosedDevice) {
    CDeviceZelmo device(&log);
    uint8_t count = 0;
    uint8_t codes[kSelfTestCodeCapacity];
    char text[kDeviceTextSize];
    EXPECT_EQ(device.vGetSelfTestErrorCode(&count, codes), ERR_NO_CONNECTION_ESTABLISHED);
    EXPECT_EQ(device.vGetSelfTestErrorDesc(1, text), ERR_NO_CONNECTION_ESTABLISHED);
    EXPECT_EQ(device.vBTDiscovery(true), ERR_NO_CONNECTION_ESTABLISHED);
    EXPECT_EQ(device.vAVLSetting(true), ERR_NO_CONNECTION_ESTABLISHED);
    EXPECT_EQ(device.vGetSerialNum(0, text), ERR_FAILED);
    EXPECT_EQ(device.vCloseDevice(), STATUS_NOERROR);
    EXPECT_TRUE(device.IsResourceInfoProtocol(0x800F));
    EXPECT_FALSE(device.IsResourceInfoProtocol(0x8010));
    EXPECT_TRUE(device.IsProtocolInfoProtocol(0x8200));
}

} // namespace
} // namespace hx::passthru
