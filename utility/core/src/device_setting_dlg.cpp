/*
 * A shared window for a device switch with Enable and Disable buttons. Each button loads the
 * device library, opens the device, sends one command, closes the device and reports the result.
 * Subclasses only choose the two commands and the failure text, as the discovery and AVL windows
 * at the end do.
 */
#include "hx/utility/device_setting_dlg.h"

#include "hx/utility/fast_boot.h"
#include "hx/utility/language.h"
#include "hx/utility/registration.h"
#include "hx/utility/set_bluetooth_discovery.h"
#include "messages.h"

namespace hx::utility {

DeviceSettingDlg::DeviceSettingDlg(DeviceLibrary library, DeviceCommand enable, DeviceCommand disable,
                                   std::string failureText)
    : library_(std::move(library)), enable_(enable), disable_(disable), failureText_(std::move(failureText)) {
    add({.id = kGroup, .kind = ControlKind::GroupBox});
    add({.id = kNote,
         .kind = ControlKind::Label,
         .text = "Please connect the device through USB before clicking on the button below."});
    add({.id = kEnable, .kind = ControlKind::Button, .text = "Enable"});
    add({.id = kDisable, .kind = ControlKind::Button, .text = "Disable"});
    add({.id = kExit, .kind = ControlKind::Button, .text = "Exit"});
}

void DeviceSettingDlg::start(Ui&) {}

void DeviceSettingDlg::click(Ui& ui, int controlId) {
    if (controlId == kEnable)
        send(ui, enable_, "Enabled successfully");
    else if (controlId == kDisable)
        send(ui, disable_, "Disabled successfully");
    else if (controlId == kExit)
        end(kDialogCancel);
}

void DeviceSettingDlg::send(Ui& ui, DeviceCommand code, const char* successText) {
    // Both buttons stay disabled, with the wait cursor shown, until the attempt ends, whatever its
    // outcome.
    at(kEnable).enabled = false;
    at(kDisable).enabled = false;
    ui.setWaitCursor(true);

    bool succeeded = false;
    auto library = library_.loader ? library_.loader->load(library_.path) : nullptr;
    if (!library) {
        ui.showMessage(detail::errorBox(detail::kDriversAndConnected));
    } else if (!library->resolve(EntryPoint::Open) || !library->resolve(EntryPoint::Command) ||
               !library->resolve(EntryPoint::Close)) {
        ui.showMessage(detail::errorBox(detail::kDriversOnly));
    } else {
        uint32_t deviceId = 0;
        // An open failure shows the English firmware failure text with kDeviceName in each of its
        // three slots, not failureText_.
        if (library->open(deviceId) != 0) {
            ui.showMessage(detail::errorBox(detail::formatText(firmwareTexts(Language::English).failure,
                                                               {kDeviceName, kDeviceName, kDeviceName}),
                                            MessageBox::Icon::Error));
        } else if (library->command(code) != 0) {
            // The device is closed after a command failure as well as after success, but never
            // when open failed.
            ui.showMessage(detail::errorBox(failureText_, MessageBox::Icon::Error));
            library->close(deviceId);
        } else {
            library->close(deviceId);
            succeeded = true;
        }
    }

    // The library is released before the buttons come back, and the success box comes last, after
    // the cursor is reset.
    library.reset();
    at(kEnable).enabled = true;
    at(kDisable).enabled = true;
    ui.setWaitCursor(false);
    if (succeeded)
        ui.showMessage({successText, "Success", MessageBox::Icon::None, true});
}

CSetBluetoothDiscovery::CSetBluetoothDiscovery(DeviceLibrary library)
    : DeviceSettingDlg(std::move(library), DeviceCommand::EnableDiscovery, DeviceCommand::DisableDiscovery,
                       "Failed to configure bluetooth discovery") {}

CFastBoot::CFastBoot(DeviceLibrary library)
    : DeviceSettingDlg(std::move(library), DeviceCommand::EnableAvl, DeviceCommand::DisableAvl,
                       "Failed to configure AVL Setting") {}

} // namespace hx::utility
