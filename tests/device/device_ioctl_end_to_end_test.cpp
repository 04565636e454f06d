// The device-level ioctls against the router server program and the engine stand-in: the reads
// and the serial number of GET_DEVICE_INFO come back as the simulated device holds them.
#include <gtest/gtest.h>

#include "device_world.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {
namespace {

using test::DeviceWorld;

constexpr const char* kDevice = "[device]\ntype = usb\nport = USB0\nserial = 00A1B2\nbattery_mv = 12345\n";

TEST(DeviceIoctlEndToEnd, ReadsAndDeviceInformationComeFromTheDevice) {
    DeviceWorld world(kDevice);
    auto& device = world.device();
    const auto record = DeviceWorld::openRecord();
    ASSERT_EQ(device.vOpenDevice(&record), STATUS_NOERROR) << lastErrorText();

    uint32_t millivolts = 0;
    ASSERT_EQ(device.vIoctl(0, READ_PIN_VOLTAGE, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 12345u);
    millivolts = 0;
    ASSERT_EQ(device.vIoctl(0, HX_IOCTL_10003, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 12345u);

    uint32_t fine = 0;
    uint32_t coarse = 0;
    ASSERT_EQ(device.vIoctl(0, 0x10106, nullptr, &fine), STATUS_NOERROR);
    ASSERT_EQ(device.vIoctl(0, HX_IOCTL_10101, nullptr, &coarse), STATUS_NOERROR);
    EXPECT_GE(coarse, fine / 1000); // the same clock, read later, in coarser units

    SPARAM entries[] = {{1, 0, 0}, {6, 1, 0}};
    SPARAM_LIST list{2, entries};
    ASSERT_EQ(device.vIoctl(0, GET_DEVICE_INFO, nullptr, &list), STATUS_NOERROR);
    EXPECT_EQ(entries[0].Value, 0xA1B2u);
    EXPECT_EQ(entries[0].Supported, 1u);
    EXPECT_EQ(entries[1].Value, 0x40005u);

    EXPECT_EQ(device.vCloseDevice(), STATUS_NOERROR);
    EXPECT_EQ(device.vIoctl(0, READ_PIN_VOLTAGE, nullptr, &millivolts), ERR_FAILED);
}

} // namespace
} // namespace hx::passthru
