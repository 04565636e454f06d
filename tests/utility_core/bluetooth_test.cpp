// The Bluetooth window's locate states and device choice, and which present devices the selection
// window offers.
#include <gtest/gtest.h>

#include "hx/utility/bluetooth_devices.h"
#include "hx/utility/bluetooth_dlg.h"
#include "hx/utility/config_dlg.h"
#include "hx/utility/select_device_dlg.h"
#include "utility_fakes.h"

namespace hx::utility::test {
namespace {

using B = CCBluetoothDlg;
using platform::PresentDevice;

const std::string kLoad = "load /sys32/hxKTAZelmo32.so";
const char* const kDriversConnected =
    "1)    Make sure that drivers are installed properly\n2)    Make sure that device is connected";

// A paired serial port over Bluetooth as Windows lists it: the name comes from the registry.
PresentDevice serialPort(std::string hardwareId, std::string friendlyName) {
    return {platform::kPortsClassGuid,
            std::move(hardwareId),
            std::move(friendlyName),
            "Microsoft",
            "BTHENUM",
            "\\Device\\BthModem0",
            "",
            "",
            ""};
}
const std::string kOurHardwareId = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&f000";

// The Enum and BTHPORT keys that name the remote device behind a port.
void registerBluetoothPort(const std::string& hardwareId, const std::string& instance,
                           const std::string& port, const std::string& uniqueId, const std::string& address,
                           const std::string& name) {
    auto parameters = platform::createLocalMachineKey("SYSTEM\\CurrentControlSet\\Enum\\" + hardwareId +
                                                      "\\" + instance + "\\Device Parameters");
    parameters->writeString("PortName", port);
    parameters->writeString("Bluetooth_UniqueID", uniqueId);
    platform::createLocalMachineKey("SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\" +
                                    address)
        ->writeString("Name", name);
}

struct Window {
    explicit Window(std::string configured, std::vector<PresentDevice> devices = {},
                    platform::RegistryKey* key = nullptr)
        : device(std::make_shared<FakeDevice>()), ui(device->journal),
          window(fakeLibrary(device), key, std::move(configured),
                 std::make_shared<FakeDevices>(std::move(devices))) {
        window.start(ui);
    }
    // The toggle's text and which of toggle, select, discovery are enabled.
    std::string buttons() const {
        const auto on = [&](int id) { return window.control(id)->enabled ? "1" : "0"; };
        return window.control(B::kLocate)->text + " " + on(B::kLocate) + on(B::kSelect) + on(B::kDiscovery);
    }
    std::shared_ptr<FakeDevice> device;
    RecordingUi ui;
    CCBluetoothDlg window;
};

const std::string kIdle = "Locate Bluetooth Device 111";
const std::string kLocating = "Stop Locate Bluetooth Device 100";

TEST(BluetoothWindow, LocateIsOfferedOnlyForAConfiguredDevice) {
    Window none("None");
    EXPECT_EQ(none.window.control(B::kConfiguredDevice)->text, "None");
    EXPECT_FALSE(none.window.control(B::kLocate)->enabled);
    none.window.click(none.ui, B::kLocate);
    EXPECT_TRUE(none.device->journal->empty());

    Window some("KTA-Zelmo 0042");
    EXPECT_EQ(some.window.control(B::kConfiguredDevice)->text, "KTA-Zelmo 0042");
    EXPECT_EQ(some.buttons(), kIdle);
}

struct LocateStartCase {
    const char* name;
    std::function<void(FakeDevice&)> arrange;
    Journal after; // the journal after "cursor on", "load ..."
};
void PrintTo(const LocateStartCase& c, std::ostream* os) {
    *os << c.name;
}

class LocateStart : public testing::TestWithParam<LocateStartCase> {};

TEST_P(LocateStart, AFailedStartReportsUnloadsAndReleasesTheButtons) {
    Window w("KTA-Zelmo 0042");
    GetParam().arrange(*w.device);
    w.ui.snapshot = [&] { return w.buttons(); };
    w.window.click(w.ui, B::kLocate);
    Journal expected{"cursor on", kLoad};
    expected.insert(expected.end(), GetParam().after.begin(), GetParam().after.end());
    expected.push_back("cursor off");
    EXPECT_EQ(*w.device->journal, expected);
    EXPECT_EQ(w.buttons(), kIdle);
    EXPECT_FALSE(w.window.control(B::kLocate)->checked);
    EXPECT_FALSE(w.window.locating());
    EXPECT_EQ(w.device->loaded, 0);
}

const std::string kBusy = " Locate Bluetooth Device 000";

INSTANTIATE_TEST_SUITE_P(
    Cases, LocateStart,
    testing::Values(
        LocateStartCase{"LibraryMissing",
                        [](FakeDevice& d) { d.loads = false; },
                        {boxEntry("Error", kDriversConnected) + kBusy}},
        LocateStartCase{
            "CommandMissing",
            [](FakeDevice& d) { d.missing.insert(EntryPoint::Command); },
            {boxEntry("Error", "Make sure that drivers are installed properly") + kBusy, "unload"}},
        LocateStartCase{
            "CloseMissing",
            [](FakeDevice& d) { d.missing.insert(EntryPoint::Close); },
            {boxEntry("Error", "Make sure that drivers are installed properly") + kBusy, "unload"}},
        LocateStartCase{
            "OpenFails",
            [](FakeDevice& d) { d.status["PassThruOpen"] = 8; },
            {"PassThruOpen", boxEntry("Error", "Make sure that bluetooth device paired") + kBusy, "unload"}},
        LocateStartCase{
            "StartFails",
            [](FakeDevice& d) { d.status["HXPassThruCommand(0)"] = 7; },
            {"PassThruOpen", "HXPassThruCommand(0)",
             boxEntry("Error", "1)    Make sure that drivers are installed properly\n2)    Make sure "
                               "that bluetooth device paired") +
                 kBusy,
             "PassThruClose(7)", "unload"}}),
    [](const testing::TestParamInfo<LocateStartCase>& info) { return std::string(info.param.name); });

TEST(BluetoothWindow, LocateKeepsTheDeviceOpenUntilTheSecondPress) {
    for (const uint32_t stopStatus : {0u, 9u}) {
        Window w("KTA-Zelmo 0042");
        w.device->status["HXPassThruCommand(1)"] = stopStatus;
        w.window.click(w.ui, B::kLocate);
        EXPECT_EQ(*w.device->journal,
                  (Journal{"cursor on", kLoad, "PassThruOpen", "HXPassThruCommand(0)", "cursor off"}));
        EXPECT_EQ(w.buttons(), kLocating);
        EXPECT_TRUE(w.window.control(B::kLocate)->checked);
        EXPECT_EQ(w.device->loaded, 1);

        w.device->journal->clear();
        w.window.click(w.ui, B::kLocate);
        Journal expected{"cursor on", "HXPassThruCommand(1)"};
        if (stopStatus != 0)
            expected.push_back(boxEntry("Error", kDriversConnected));
        expected.insert(expected.end(), {"PassThruClose(7)", "unload", "cursor off"});
        EXPECT_EQ(*w.device->journal, expected) << stopStatus;
        EXPECT_EQ(w.buttons(), kIdle);
        EXPECT_FALSE(w.window.locating());
        EXPECT_EQ(w.device->loaded, 0);
    }
}

TEST(BluetoothWindow, ClosingWhileLocatingStopsTheDeviceFirst) {
    for (const int how : {int{B::kExit}, 0 /* the close box */}) {
        Window w("KTA-Zelmo 0042");
        w.device->status["HXPassThruCommand(1)"] = 5; // ignored when closing
        w.window.click(w.ui, B::kLocate);
        w.device->journal->clear();
        if (how == B::kExit)
            w.window.click(w.ui, B::kExit);
        else
            w.window.closeRequested(w.ui);
        EXPECT_EQ(*w.device->journal,
                  (Journal{"cursor on", "HXPassThruCommand(1)", "PassThruClose(7)", "unload", "cursor off"}));
        EXPECT_EQ(w.window.endCode(), kDialogCancel);
        EXPECT_EQ(w.device->loaded, 0);
        EXPECT_EQ(w.buttons(), kIdle);
    }
}

TEST(BluetoothWindow, ATornDownWindowStillStopsItsLocate) {
    auto device = std::make_shared<FakeDevice>();
    {
        RecordingUi ui(device->journal);
        CCBluetoothDlg window(fakeLibrary(device), nullptr, "KTA-Zelmo 0042",
                              std::make_shared<FakeDevices>());
        window.start(ui);
        window.click(ui, B::kLocate);
        device->journal->clear();
    }
    EXPECT_EQ(*device->journal, (Journal{"HXPassThruCommand(1)", "PassThruClose(7)", "unload"}));
}

class DeviceChoice : public testing::Test {
protected:
    void SetUp() override {
        writeRegistration();
        registerBluetoothPort(kOurHardwareId, "7&1c2a&0&000000000000_00000002", "COM7",
                              "{00001101-0000-1000-8000-00805f9b34fb}#0017e9a1b2c3_C00000000", "0017e9a1b2c3",
                              "KTA-Zelmo 0042");
        registerBluetoothPort(kOurHardwareId, "7&1c2a&0&000000000000_00000003", "COM9",
                              "{00001101-0000-1000-8000-00805f9b34fb}#0017e9a1b2c4_C00000000", "0017e9a1b2c4",
                              "KTA-Zelmo 0043");
        devices = {serialPort(kOurHardwareId, "Standard Serial over Bluetooth link (COM7)"),
                   serialPort(kOurHardwareId, "Standard Serial over Bluetooth link (COM9)")};
        key = openKey(kKey0404);
    }
    Sandbox sandbox;
    std::vector<PresentDevice> devices;
    std::unique_ptr<platform::RegistryKey> key;
};

TEST_F(DeviceChoice, OkWritesTheChosenDeviceAndTheBluetoothWindowShowsIt) {
    // From the Configuration window, so the configured name is read from the key as well.
    auto device = std::make_shared<FakeDevice>();
    RecordingUi ui(device->journal);
    CConfigDlg config({key.get(), nullptr, nullptr}, 0, Language::English, fakeLibrary(device),
                      std::make_shared<FakeDevices>(devices));
    config.start(ui);
    std::string shown;
    bool locateEnabled = false;
    ui.scripts[kBluetoothDialogId] = [&](Dialog& bluetooth, Ui& ui) {
        bluetooth.click(ui, B::kSelect);
        shown = bluetooth.control(B::kConfiguredDevice)->text;
        locateEnabled = bluetooth.control(B::kLocate)->enabled;
    };
    ui.scripts[kSelectDeviceDialogId] = [](Dialog& select, Ui& ui) {
        EXPECT_EQ(select.control(SelectDeviceDlg::kHeading)->text, "Select Bluetooth Device");
        EXPECT_EQ(select.control(SelectDeviceDlg::kList)->items,
                  (std::vector<std::string>{"None", "KTA-Zelmo 0042", "KTA-Zelmo 0043"}));
        EXPECT_EQ(select.control(SelectDeviceDlg::kList)->selected, 0);
        select.select(ui, SelectDeviceDlg::kList, 1);
        select.click(ui, SelectDeviceDlg::kOk);
    };
    config.click(ui, CConfigDlg::kBluetooth);
    EXPECT_EQ(stringAt(kKey0404, "BTCommPort"), "KTA-Zelmo 0042,COM7");
    EXPECT_EQ(shown, "KTA-Zelmo 0042");
    EXPECT_TRUE(locateEnabled);

    // Opened again: the configured device is shown and preselected.
    ui.scripts[kBluetoothDialogId] = [&](Dialog& bluetooth, Ui& ui) {
        shown = bluetooth.control(B::kConfiguredDevice)->text;
        bluetooth.click(ui, B::kSelect);
    };
    ui.scripts[kSelectDeviceDialogId] = [](Dialog& select, Ui& ui) {
        EXPECT_EQ(select.control(SelectDeviceDlg::kList)->selected, 1);
        select.select(ui, SelectDeviceDlg::kList, 0);
        select.click(ui, SelectDeviceDlg::kOk);
    };
    config.click(ui, CConfigDlg::kBluetooth);
    EXPECT_EQ(shown, "KTA-Zelmo 0042");
    EXPECT_EQ(stringAt(kKey0404, "BTCommPort"), "None");
}

TEST_F(DeviceChoice, CancelWritesNothing) {
    key->writeString("BTCommPort", "KTA-Zelmo 0043,COM9");
    Window w("KTA-Zelmo 0043", devices, key.get());
    w.ui.scripts[kSelectDeviceDialogId] = [](Dialog& select, Ui& ui) {
        EXPECT_EQ(select.control(SelectDeviceDlg::kList)->selected, 2);
        select.select(ui, SelectDeviceDlg::kList, 0);
        select.click(ui, SelectDeviceDlg::kCancel);
    };
    w.window.click(w.ui, B::kSelect);
    EXPECT_EQ(stringAt(kKey0404, "BTCommPort"), "KTA-Zelmo 0043,COM9");
    EXPECT_EQ(w.window.control(B::kConfiguredDevice)->text, "KTA-Zelmo 0043");
}

// Which present devices the selection list offers, and under which name and port.
class Offered : public testing::Test {
protected:
    Sandbox sandbox;
};

TEST_F(Offered, SerialPortsOverBluetoothNamedInTheRegistry) {
    registerBluetoothPort(kOurHardwareId, "a", "COM7",
                          "{00001101-0000-1000-8000-00805f9b34fb}#0017e9a1b2c3_C00000000", "0017e9a1b2c3",
                          "KTA-Zelmo 0042");
    registerBluetoothPort(kOurHardwareId, "b", "COM8",
                          "{00001101-0000-1000-8000-00805f9b34fb}#0017e9a1b2c5_C00000000", "0017e9a1b2c5",
                          "Headset");
    // The instance for COM10 has a unique ID without the address piece.
    registerBluetoothPort(kOurHardwareId, "c", "COM10", "{00001101-0000-1000-8000-00805f9b34fb}", "x",
                          "KTA-Zelmo 0044");
    const std::string otherProduct = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&f001";
    registerBluetoothPort(otherProduct, "d", "COM11",
                          "{00001101-0000-1000-8000-00805f9b34fb}#0017e9a1b2c6_C0", "0017e9a1b2c6",
                          "KTA-Zelmo 0045");
    PresentDevice usb = serialPort("FTDIBUS\\VID_0403+PID_6001", "KTA-Zelmo USB (COM3)");
    usb.enumeratorName = "USB";
    PresentDevice noVid = serialPort("BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000",
                                     "Standard Serial over Bluetooth link (COM4)");

    const std::vector<PresentDevice> devices{
        usb,
        noVid,
        serialPort(kOurHardwareId, "Standard Serial over Bluetooth link (COM7)"),
        serialPort(kOurHardwareId, "Standard Serial over Bluetooth link (COM8)"), // not named KTA-Zelmo
        serialPort(kOurHardwareId, "Standard Serial over Bluetooth link COM7"),   // no "(C"
        serialPort(kOurHardwareId, "Standard Serial over Bluetooth link (COM7"),  // no ")"
        serialPort(kOurHardwareId,
                   "Standard Serial over Bluetooth link (COM10)"), // unique ID lacks the address
        serialPort(kOurHardwareId, "Standard Serial over Bluetooth link (COM12)"), // no Enum instance for it
        serialPort(otherProduct, "Standard Serial over Bluetooth link (COM11)"),   // PID&f001
    };
    const auto offered = offeredDevices(devices);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].name, "KTA-Zelmo 0042");
    EXPECT_EQ(offered[0].port, "COM7");
}

TEST_F(Offered, BluetoothLeDevicesAndNamesTheBackendGives) {
    PresentDevice le{platform::kBluetoothClassGuid,
                     "BTHLE\\Dev_0017e9a1b2c7",
                     "KTA-Zelmo 0046",
                     "",
                     "BTHLE",
                     "",
                     "",
                     "",
                     ""};
    PresentDevice otherLe = le;
    otherLe.friendlyName = "Fitness Band";
    PresentDevice leNoMarker = le;
    leNoMarker.hardwareId = "BTHLE\\0017e9a1b2c8";
    // BlueZ gives port and name directly; nothing is parsed or looked up.
    PresentDevice bluez = serialPort(kOurHardwareId, "rfcomm0");
    bluez.portName = "rfcomm0";
    bluez.bluetoothName = "KTA-Zelmo 0047";
    PresentDevice bluezOther = bluez;
    bluezOther.bluetoothName = "Phone";

    const auto offered = offeredDevices({le, otherLe, leNoMarker, bluez, bluezOther});
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].name, "KTA-Zelmo 0046");
    EXPECT_EQ(offered[0].port, "0017e9a1b2c7");
    EXPECT_EQ(offered[1].name, "KTA-Zelmo 0047");
    EXPECT_EQ(offered[1].port, "rfcomm0");
}

TEST(ConfiguredDeviceName, IsTheTextBeforeTheLastComma) {
    EXPECT_EQ(configuredDeviceName("KTA-Zelmo 0042,COM7"), "KTA-Zelmo 0042");
    EXPECT_EQ(configuredDeviceName("KTA-Zelmo, Garage,COM7"), "KTA-Zelmo, Garage");
    EXPECT_EQ(configuredDeviceName("None"), "None");
    EXPECT_EQ(configuredDeviceName(""), "");
}

} // namespace
} // namespace hx::utility::test
