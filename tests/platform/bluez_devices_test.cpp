/*
 * Tests the Linux device list that merges BlueZ devices, read over D-Bus, with the serial ports
 * found in a sysfs tree. Each fixture test starts a private dbus-daemon and builds a small fake
 * sysfs inside a per-test folder. FakeBluez then publishes the objects from machineObjects on that
 * bus, and the results of listPresentDevices, readBluezDevices or systemDeviceEnumerator are
 * compared field by field through describe. The mapping helpers hardwareIdFromModalias and
 * mapBluezDevices are tested on hand-built input with no bus at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "../../platform/linux/bluez_devices.h"
#include "fake_bluez.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeBluez;
using testing::FakeInterface;
using testing::FakeObject;
using testing::PrivateBus;

// Generous bound for calls that should be answered; the hang case passes its own 200 ms instead.
constexpr Millis kTimeout{5000};
// Lowercase here, while machineObjects gives the paired device the same UUID in uppercase; the
// expected rfcomm0 hardware ID comes out lowercase.
const std::vector<std::string> kSerialPort = {"00001101-0000-1000-8000-00805f9b34fb"};

// Every field of an entry on one line, so a mismatch shows the whole entry.
std::string describe(const PresentDevice& d) {
    // An empty field leaves two spaces between separators, which is why the expected strings
    // contain runs like " |  | ".
    return d.classGuid + " | " + d.enumeratorName + " | " + d.hardwareId + " | " + d.friendlyName + " | " +
           d.manufacturer + " | " + d.physicalDeviceObjectName + " | " + d.address + " | " + d.portName +
           " | " + d.bluetoothName;
}

// One line per device in list order, so comparing the vectors also checks the order of the list.
std::vector<std::string> describe(const std::vector<PresentDevice>& devices) {
    std::vector<std::string> lines;
    for (const auto& d : devices) {
        lines.push_back(describe(d));
    }
    return lines;
}

FakeObject device(const std::string& path,
                  std::vector<std::pair<std::string, testing::FakeValue>> properties) {
    return {path,
            {{"org.freedesktop.DBus.Introspectable", {}}, {"org.bluez.Device1", std::move(properties)}}};
}

// What a machine with a few paired and unpaired devices shows over D-Bus, with entries a broken
// or foreign service could send among them.
std::vector<FakeObject> machineObjects() {
    // The root object and the adapter carry no Device1 interface and never show up in the list.
    // Each dev_m object breaks one property: a missing Address, a numeric Address, a string
    // Paired, a single-string UUIDs, a short Address, a numeric Alias. None of them appears in the
    // expected list, and neither does the unpaired 00:11:22:33:44:66.
    return {
        {"/", {}},
        {"/org/bluez/hci0", {{"org.bluez.Adapter1", {{"Address", std::string("5C:F3:70:00:00:01")}}}}},
        device("/org/bluez/hci0/dev_00_11_22_33_44_55",
               {{"Address", std::string("00:11:22:33:44:55")},
                {"AddressType", std::string("public")},
                {"Name", std::string("KTA-Zelmo")},
                {"Alias", std::string("KTA-Zelmo 0042")},
                {"Class", uint32_t{0x1f00}},
                {"Modalias", std::string("bluetooth:v0047pF000d0100")},
                {"UUIDs", std::vector<std::string>{"00001101-0000-1000-8000-00805F9B34FB"}},
                {"Paired", true},
                {"RSSI", int32_t{-60}}}),
        // Known but never paired: not a device the user has chosen to use.
        device("/org/bluez/hci0/dev_00_11_22_33_44_66",
               {{"Address", std::string("00:11:22:33:44:66")},
                {"Alias", std::string("KTA-Zelmo 0043")},
                {"Class", uint32_t{0x1f00}},
                {"Modalias", std::string("bluetooth:v0047pF000d0100")},
                {"UUIDs", kSerialPort},
                {"Paired", false}}),
        device("/org/bluez/hci0/dev_C0_FF_EE_00_11_22", {{"Address", std::string("C0:FF:EE:00:11:22")},
                                                         {"AddressType", std::string("random")},
                                                         {"Alias", std::string("KTA-Zelmo LE 7")},
                                                         {"Paired", true}}),
        device("/org/bluez/hci0/dev_m1", {{"Alias", std::string("no address")}, {"Paired", true}}),
        device("/org/bluez/hci0/dev_m2",
               {{"Address", int32_t{7}}, {"Alias", std::string("KTA-Zelmo 2")}, {"Paired", true}}),
        device("/org/bluez/hci0/dev_m3", {{"Address", std::string("00:11:22:33:44:77")},
                                          {"Alias", std::string("KTA-Zelmo 3")},
                                          {"Paired", std::string("yes")}}),
        device("/org/bluez/hci0/dev_m4", {{"Address", std::string("00:11:22:33:44:88")},
                                          {"Alias", std::string("KTA-Zelmo 4")},
                                          {"Class", uint32_t{0x1f00}},
                                          {"UUIDs", std::string("00001101")},
                                          {"Paired", true}}),
        device(
            "/org/bluez/hci0/dev_m5",
            {{"Address", std::string("00:11:22")}, {"Alias", std::string("KTA-Zelmo 5")}, {"Paired", true}}),
        device("/org/bluez/hci0/dev_m6",
               {{"Address", std::string("00:11:22:33:44:99")}, {"Alias", uint32_t{5}}, {"Paired", true}}),
    };
}

// A private bus per test, and a miniature sysfs: a USB serial adapter and two RFCOMM ports, one
// bound to the paired device above, one to the unpaired one.
class BluezDevicesTest : public ::testing::Test {
protected:
    // Declared first because sys and bus are built from its path and members initialise in
    // declaration order; in reverse, the bus is torn down before the folder is removed.
    test::TestFolder folder;
    fs::path sys = folder.path() / "sys";
    // Built on the test folder's path; SetUp treats an empty address as the daemon not having
    // started.
    PrivateBus bus{folder.path().string()};

    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        // ttyUSB0's device link points into a USB device directory whose idVendor and idProduct
        // files give USB\VID_1FC9&PID_8139, and whose driver link names ftdi_sio for the friendly
        // name.
        const fs::path usb = sys / "devices" / "usb1" / "1-1";
        const fs::path usbPort = usb / "1-1:1.0" / "ttyUSB0";
        fs::create_directories(usbPort);
        write(usb / "idVendor", "1fc9");
        write(usb / "idProduct", "8139");
        fs::create_directories(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
        fs::create_directory_symlink(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio", usbPort / "driver");
        const fs::path tty = sys / "class" / "tty";
        fs::create_directories(tty / "ttyUSB0");
        fs::create_directory_symlink(usbPort, tty / "ttyUSB0" / "device");
        // RFCOMM ports get only an address file and no device link; rfcomm0 matches the paired
        // device's Address, rfcomm1 the unpaired one's.
        fs::create_directories(tty / "rfcomm0");
        write(tty / "rfcomm0" / "address", "00:11:22:33:44:55");
        fs::create_directories(tty / "rfcomm1");
        write(tty / "rfcomm1" / "address", "00:11:22:33:44:66");
    }

    // Adds a trailing newline after each value; the expected values have none, so they only match
    // if the reader drops it.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }
};

TEST_F(BluezDevicesTest, PairedDevicesJoinTheSerialPortsAsWindowsListsThem) {
    // ASSERT stops the test here if the fake service never came up, instead of failing later on a
    // confusing comparison.
    const FakeBluez bluez(bus.address(), machineObjects());
    ASSERT_TRUE(bluez.ready());

    const std::string ports = kPortsClassGuid;
    const std::string bluetooth = kBluetoothClassGuid;
    // rfcomm0 takes the paired device's Alias as its name and gets a hardware ID made of the UUID
    // and the Modalias vendor and product. Each paired device with a valid address also gets a
    // Bluetooth-class entry whose ID is the address lowercased without colons: C0:FF:EE:00:11:22
    // gives Dev_c0ffee001122. That entry is BTHLE for the random-address device and BTHENUM for
    // the public one.
    const std::vector<std::string> expected = {
        // rfcomm1 belongs to no paired device: the kernel's view of it stays.
        ports + " | BTHENUM |  | Standard Serial over Bluetooth link (rfcomm1) |  | /dev/rfcomm1 |  |  | ",
        ports + " | USB | USB\\VID_1FC9&PID_8139 | ftdi_sio (ttyUSB0) |  | /dev/ttyUSB0 |  |  | ",
        ports + " | BTHENUM | BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&f000 | "
                "KTA-Zelmo 0042 (rfcomm0) |  | /dev/rfcomm0 | 00:11:22:33:44:55 | rfcomm0 | KTA-Zelmo 0042",
        bluetooth + " | BTHENUM | BTHENUM\\Dev_001122334455 | KTA-Zelmo 0042 |  |  | 00:11:22:33:44:55 |  | "
                    "KTA-Zelmo 0042",
        bluetooth + " | BTHLE | BTHLE\\Dev_c0ffee001122 | KTA-Zelmo LE 7 |  |  | C0:FF:EE:00:11:22 |  | "
                    "KTA-Zelmo LE 7",
    };
    EXPECT_EQ(describe(detail::listPresentDevices(sys, bus.address(), kTimeout)), expected);
}

TEST_F(BluezDevicesTest, NothingOfBluetoothWhenBluezDoesNotAnswer) {
    // No bus at the address at all.
    EXPECT_TRUE(
        detail::readBluezDevices("unix:path=" + (folder.path() / "absent").string(), kTimeout).empty());
    // A bus without BlueZ on it.
    EXPECT_TRUE(detail::readBluezDevices(bus.address(), kTimeout).empty());
    // A BlueZ that takes the call and hangs: the time-out ends the wait.
    {
        const FakeBluez hung(bus.address(), machineObjects(), /*silent=*/true);
        ASSERT_TRUE(hung.ready());
        // Steady clock, so a change of system time during the wait cannot skew the measurement.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(detail::readBluezDevices(bus.address(), Millis{200}).empty());
        // Far above the time-out, far below the bus library's own 25 s default.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    // The serial ports are still listed.
    const auto devices =
        detail::listPresentDevices(sys, "unix:path=" + (folder.path() / "absent").string(), kTimeout);
    // Without an answer from BlueZ, only the fixture's three tty ports remain: the two rfcomm
    // ports and ttyUSB0, which comes third.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2].enumeratorName, "USB");
}

TEST_F(BluezDevicesTest, SystemListAsksTheBusTheEnvironmentNames) {
    const FakeBluez bluez(bus.address(), machineObjects());
    ASSERT_TRUE(bluez.ready());
    // With HX_BLUEZ_BUS_ADDRESS naming the private bus, the LE device can only be found if the
    // system enumerator reads that variable.
    const test::ScopedEnv env("HX_BLUEZ_BUS_ADDRESS", bus.address());
    const auto devices = systemDeviceEnumerator().presentDevices();
    // Looked up by hardware ID, since the test does not rely on the entry's position in the list.
    const auto le = std::find_if(devices.begin(), devices.end(), [](const PresentDevice& d) {
        return d.hardwareId == "BTHLE\\Dev_c0ffee001122";
    });
    ASSERT_NE(le, devices.end());
    EXPECT_EQ(le->bluetoothName, "KTA-Zelmo LE 7");
}

TEST(BluezMappingTest, HardwareIdFromModalias) {
    // Vendor and product are four hex digits each, with v before p, and the prefix picks the
    // leading group: bluetooth gives 0001 and usb gives 0002. So usb:v1D6Bp0246 becomes
    // VID&00021d6b_PID&0246, lowercased, and a trailing d part is optional. An empty string, a
    // missing or short field, a non-hex digit, swapped order, or the pci layout all give nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"bluetooth:v0047pF000d0100", "VID&00010047_PID&f000"},
        {"bluetooth:v0047pF000", "VID&00010047_PID&f000"},
        {"usb:v1D6Bp0246d0537", "VID&00021d6b_PID&0246"},
        {"", std::nullopt},
        {"bluetooth:", std::nullopt},
        {"bluetooth:v0047", std::nullopt},
        {"bluetooth:v0047pF00", std::nullopt},
        {"bluetooth:v00G7pF000", std::nullopt},
        {"bluetooth:p0047vF000", std::nullopt},
        {"pci:v00008086d00001234", std::nullopt},
    };
    for (const auto& [modalias, expected] : cases) {
        // Streaming the modalias names the failing case in the test output.
        EXPECT_EQ(detail::hardwareIdFromModalias(modalias), expected) << modalias;
    }
}

// The choices the device list cannot see on a bus with one device of each kind.
TEST(BluezMappingTest, KindsPortsAndMissingPieces) {
    // Paired classic device with a Modalias and kSerialPort but no RFCOMM binding: it gets only
    // its Dev_ entry.
    detail::BluezDevice classicNoPort{.objectPath = "/a",
                                      .address = "00:00:00:00:00:01",
                                      .alias = "KTA-Zelmo 1",
                                      .modalias = "bluetooth:v0047pF000d0100",
                                      .uuids = kSerialPort,
                                      .deviceClass = 0x1f00,
                                      .paired = true};
    // No Modalias, so its port IDs carry LOCALMFG&0000 where the vendor and product would be. With
    // no alias, Name is used as the friendly name, and its two bindings give two port entries.
    detail::BluezDevice twoPortsNoId{.objectPath = "/b",
                                     .address = "00:00:00:00:00:02",
                                     .name = "named only",
                                     .uuids = kSerialPort,
                                     .paired = true};
    // A public address with no class or UUIDs still comes out as BTHLE.
    detail::BluezDevice publicLe{.objectPath = "/c",
                                 .address = "00:00:00:00:00:03",
                                 .addressType = "public",
                                 .alias = "sensor",
                                 .paired = true};
    // Bound to rfcomm5, but its only UUID differs from kSerialPort, so no port entry is made for
    // it.
    detail::BluezDevice classicOtherService{.objectPath = "/d",
                                            .address = "00:00:00:00:00:04",
                                            .alias = "headset",
                                            .uuids = {"0000110b-0000-1000-8000-00805f9b34fb"},
                                            .deviceClass = 0x240404,
                                            .paired = true};
    // rfcomm3 and rfcomm4 share one address, to check that a device can own several ports.
    const std::vector<detail::RfcommBinding> ports = {
        {"rfcomm3", "00:00:00:00:00:02"}, {"rfcomm4", "00:00:00:00:00:02"}, {"rfcomm5", "00:00:00:00:00:04"}};

    std::vector<std::string> lines;
    for (const auto& d :
         detail::mapBluezDevices({classicNoPort, twoPortsNoId, publicLe, classicOtherService}, ports)) {
        // An empty portName leaves the trailing space seen on the device-only expected lines.
        lines.push_back(d.enumeratorName + " " + d.hardwareId + " " + d.friendlyName + " " + d.portName);
    }
    // Devices keep their input order, and each device's port entries come before its own Dev_
    // entry.
    const std::vector<std::string> expected = {
        "BTHENUM BTHENUM\\Dev_000000000001 KTA-Zelmo 1 ",
        "BTHENUM BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000 named only (rfcomm3) rfcomm3",
        "BTHENUM BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000 named only (rfcomm4) rfcomm4",
        "BTHENUM BTHENUM\\Dev_000000000002 named only ",
        "BTHLE BTHLE\\Dev_000000000003 sensor ",
        "BTHENUM BTHENUM\\Dev_000000000004 headset ",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace hx::platform
