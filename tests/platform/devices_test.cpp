/*
 * Tests listSerialPorts against a fake sysfs tree built in a fresh folder for each test, holding a
 * USB serial adapter, a platform UART, a virtual terminal and an RFCOMM port. Only the RFCOMM and
 * USB ports are returned. Each carries its device path, class GUID and friendly name, and the USB
 * port also carries its IDs and manufacturer read from sysfs. A tree that does not exist gives an
 * empty list.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../platform/linux/sysfs_devices.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

// A miniature sysfs: a USB serial adapter, a built-in UART, a virtual terminal and an RFCOMM port.
class DevicesTest : public ::testing::Test {
protected:
    test::TestFolder folder;
    fs::path sys = folder.path() / "sys";

    void SetUp() override {
        const fs::path usb = sys / "devices" / "usb1" / "1-1";
        const fs::path usbPort = usb / "1-1:1.0" / "ttyUSB0";
        fs::create_directories(usbPort);
        write(usb / "idVendor", "1fc9");
        write(usb / "idProduct", "8139");
        write(usb / "manufacturer", "RI Divizezezuzi");
        fs::create_directories(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
        fs::create_directory_symlink(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio", usbPort / "driver");
        // The UART has a device link but no USB parent or driver link, and tty1 has no device link
        // at all; neither one is listed.
        const fs::path uart = sys / "devices" / "platform" / "serial8250" / "ttyS0";
        fs::create_directories(uart);

        const fs::path tty = sys / "class" / "tty";
        fs::create_directories(tty / "ttyUSB0");
        fs::create_directory_symlink(usbPort, tty / "ttyUSB0" / "device");
        fs::create_directories(tty / "ttyS0");
        fs::create_directory_symlink(uart, tty / "ttyS0" / "device");
        fs::create_directories(tty / "tty1");
        // rfcomm0 has no address file here and still gets the generic Bluetooth friendly name.
        fs::create_directories(tty / "rfcomm0");
    }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }
};

TEST_F(DevicesTest, ListsUsbAndBluetoothSerialPortsOnly) {
    const auto devices = detail::listSerialPorts(sys);
    ASSERT_EQ(devices.size(), 2u);

    EXPECT_EQ(devices[0].enumeratorName, "BTHENUM");
    EXPECT_EQ(devices[0].classGuid, kPortsClassGuid);
    EXPECT_EQ(devices[0].friendlyName, "Standard Serial over Bluetooth link (rfcomm0)");
    EXPECT_EQ(devices[0].physicalDeviceObjectName, "/dev/rfcomm0");

    EXPECT_EQ(devices[1].enumeratorName, "USB");
    EXPECT_EQ(devices[1].hardwareId, "USB\\VID_1FC9&PID_8139");
    // Read from the USB device's manufacturer file, without the trailing newline the fixture
    // writes.
    EXPECT_EQ(devices[1].manufacturer, "RI Divizezezuzi");
    EXPECT_EQ(devices[1].friendlyName, "ftdi_sio (ttyUSB0)");
}

TEST_F(DevicesTest, MissingTreeListsNothing) {
    // A missing tree gives an empty list, with no error raised.
    EXPECT_TRUE(detail::listSerialPorts(folder.path() / "absent").empty());
}

} // namespace
} // namespace hx::platform
