/*
 * Runs the Bluetooth window: it shows the configured device, opens the selection and discovery
 * windows, and toggles the locate command on the device. From a successful start, locate_ holds
 * the loaded library and the open device ID. It keeps them until stopLocate or the destructor
 * sends StopLocate and closes the device, so a set locate_ always means a device is open. While
 * locating, only the toggle button stays enabled.
 */
#include "hx/utility/bluetooth_dlg.h"

#include "hx/utility/select_device_dlg.h"
#include "hx/utility/set_bluetooth_discovery.h"
#include "messages.h"

namespace hx::utility {
namespace {

constexpr const char* kLocateText = "Locate Bluetooth Device";
constexpr const char* kStopLocateText = "Stop Locate Bluetooth Device";

} // namespace

CCBluetoothDlg::CCBluetoothDlg(DeviceLibrary library, platform::RegistryKey* version0404Key,
                               std::string configuredDevice,
                               std::shared_ptr<const platform::DeviceEnumerator> devices)
    : library_(std::move(library)), key_(version0404Key), configured_(std::move(configuredDevice)),
      devices_(std::move(devices)) {
    add({.id = kLocate, .kind = ControlKind::ToggleButton, .text = kLocateText});
    add({.id = kSelect, .kind = ControlKind::Button, .text = "Select Bluetooth Device"});
    add({.id = kDiscovery, .kind = ControlKind::Button, .text = "Configure Bluetooth Discovery"});
    add({.id = kExit, .kind = ControlKind::Button, .text = "Exit"});
    add({.id = kConfiguredLabel, .kind = ControlKind::Label, .text = "Configured Bluetooth Device:"});
    add({.id = kConfiguredDevice, .kind = ControlKind::Label, .text = detail::kNone});
}

CCBluetoothDlg::~CCBluetoothDlg() {
    // A window torn down while locating still stops the device and closes it.
    if (locate_) {
        locate_->library->command(DeviceCommand::StopLocate);
        locate_->library->close(locate_->deviceId);
    }
}

void CCBluetoothDlg::start(Ui&) {
    showConfigured();
}

void CCBluetoothDlg::showConfigured() {
    at(kConfiguredDevice).text = configured_;
    // Locating needs a configured device, so the toggle is disabled while the shown name is
    // "None".
    at(kLocate).enabled = configured_ != detail::kNone;
}

void CCBluetoothDlg::setButtons(bool enabled) {
    at(kLocate).enabled = enabled;
    at(kSelect).enabled = enabled;
    at(kDiscovery).enabled = enabled;
}

void CCBluetoothDlg::click(Ui& ui, int controlId) {
    switch (controlId) {
    case kLocate:
        toggleLocate(ui);
        break;
    case kSelect: {
        SelectDeviceDlg select(key_, devices_);
        // Only "OK" takes the chosen name; a cancelled selection leaves the shown device as it
        // was.
        if (ui.runModal(select) == kDialogOk) {
            configured_ = select.chosenDevice();
            showConfigured();
        }
        break;
    }
    case kDiscovery: {
        CSetBluetoothDiscovery discovery(library_);
        ui.runModal(discovery);
        break;
    }
    case kExit:
        closeRequested(ui);
        break;
    default:
        break;
    }
}

void CCBluetoothDlg::closeRequested(Ui& ui) {
    // Leaving while locating stops and closes the device without reporting a failed StopLocate,
    // then ends with kDialogCancel.
    if (locate_)
        stopLocate(ui, false);
    end(kDialogCancel);
}

void CCBluetoothDlg::toggleLocate(Ui& ui) {
    // Ignores clicks while the toggle is disabled, which covers the "None" case and the busy
    // period inside start and stop.
    if (!at(kLocate).enabled)
        return;
    if (locate_)
        stopLocate(ui, true);
    else
        startLocate(ui);
}

void CCBluetoothDlg::startLocate(Ui& ui) {
    // All three buttons stay disabled, with the wait cursor showing, while the library loads and
    // the device answers.
    setButtons(false);
    ui.setWaitCursor(true);
    // With no loader there is no library, which is handled like a failed load.
    auto library = library_.loader ? library_.loader->load(library_.path) : nullptr;
    uint32_t deviceId = 0;
    // Each failure shows its own message and falls through to the shared cleanup below; the device
    // is closed only on the StartLocate failure path, the one path where it was opened.
    if (!library) {
        ui.showMessage(detail::errorBox(detail::kDriversAndConnected));
    } else if (!library->resolve(EntryPoint::Open) || !library->resolve(EntryPoint::Command) ||
               !library->resolve(EntryPoint::Close)) {
        ui.showMessage(detail::errorBox(detail::kDriversOnly));
    } else if (library->open(deviceId) != 0) {
        ui.showMessage(detail::errorBox("Make sure that bluetooth device paired"));
    } else if (library->command(DeviceCommand::StartLocate) != 0) {
        ui.showMessage(detail::errorBox("1)    Make sure that drivers are installed properly\n2)    Make "
                                        "sure that bluetooth device paired"));
        library->close(deviceId);
    } else {
        // On success the library and device ID are kept for stopLocate, and only the toggle,
        // relabelled to stop, is re-enabled, so Select and Discovery stay off until locating ends.
        locate_ = std::make_unique<Locate>(Locate{std::move(library), deviceId});
        at(kLocate).text = kStopLocateText;
        at(kLocate).checked = true;
        at(kLocate).enabled = true;
        ui.setWaitCursor(false);
        return;
    }
    // On the failure path the library is dropped, the toggle is unchecked and every button is
    // re-enabled.
    library.reset();
    at(kLocate).checked = false;
    setButtons(true);
    ui.setWaitCursor(false);
}

void CCBluetoothDlg::stopLocate(Ui& ui, bool report) {
    setButtons(false);
    ui.setWaitCursor(true);
    // The close and reset happen whatever StopLocate returns; report only decides whether a
    // nonzero status is shown.
    const uint32_t status = locate_->library->command(DeviceCommand::StopLocate);
    if (report && status != 0)
        ui.showMessage(detail::errorBox(detail::kDriversAndConnected));
    locate_->library->close(locate_->deviceId);
    locate_.reset();
    at(kLocate).text = kLocateText;
    at(kLocate).checked = false;
    setButtons(true);
    ui.setWaitCursor(false);
}

} // namespace hx::utility
