/*
 * Runs the Configuration window. It holds the logging value and writes it as "Logging" to each
 * registration key that exists, skipping the null ones. It also opens the log, Bluetooth and
 * setting windows, handing each the keys, library or devices it needs.
 */
#include "hx/utility/config_dlg.h"

#include "hx/utility/bluetooth_devices.h"
#include "hx/utility/bluetooth_dlg.h"
#include "hx/utility/fast_boot.h"
#include "hx/utility/log_config.h"
#include "messages.h"

namespace hx::utility {

CConfigDlg::CConfigDlg(RegistrationKeys keys, uint32_t logging, Language language, DeviceLibrary library,
                       std::shared_ptr<const platform::DeviceEnumerator> devices)
    : keys_(keys), logging_(logging), language_(language), library_(std::move(library)),
      devices_(std::move(devices)) {
    add({.id = kLoggingGroup, .kind = ControlKind::GroupBox, .text = "Logging"});
    add({.id = kLoggingOnBox, .kind = ControlKind::CheckBox, .text = "Turn Logging ON"});
    add({.id = kConfigureLog, .kind = ControlKind::Button, .text = "Configure Log"});
    add({.id = kBluetooth, .kind = ControlKind::Button, .text = "Bluetooth"});
    add({.id = kSetting, .kind = ControlKind::Button, .text = "Setting"});
    add({.id = kExit, .kind = ControlKind::Button, .text = "Exit"});
}

void CConfigDlg::start(Ui&) {
    // Configure Log can be used only while logging is on.
    at(kLoggingOnBox).checked = logging_ != 0;
    at(kConfigureLog).enabled = at(kLoggingOnBox).checked;
    at(kBluetooth).enabled = true;
    at(kSetting).enabled = true;
}

void CConfigDlg::writeLogging() {
    for (platform::RegistryKey* key : {keys_.version0404, keys_.version0500, keys_.legacy})
        if (key)
            key->writeDword("Logging", logging_);
}

void CConfigDlg::click(Ui& ui, int controlId) {
    switch (controlId) {
    case kLoggingOnBox: {
        // The check box state is flipped here; turning it on stores kLoggingOn and turning it off
        // stores 0, and either value is written to the keys at once.
        const bool on = !at(kLoggingOnBox).checked;
        at(kLoggingOnBox).checked = on;
        at(kConfigureLog).enabled = on;
        logging_ = on ? kLoggingOn : 0;
        writeLogging();
        break;
    }
    case kConfigureLog: {
        CLogConfig logConfig(logging_, language_);
        ui.runModal(logConfig);
        // This runs whatever the window returned. CLogConfig keeps its starting value on Cancel,
        // so Cancel writes the old value back, and 0 is written whenever logging is off.
        logging_ = at(kLoggingOnBox).checked ? logConfig.logging() : 0;
        writeLogging();
        break;
    }
    case kBluetooth: {
        // The shown name is the part of BTCommPort before its last comma, or "None" when there is
        // no 04.04 key or no value.
        std::string configured = detail::kNone;
        if (keys_.version0404)
            if (const auto text = keys_.version0404->readString("BTCommPort"))
                configured = configuredDeviceName(*text);
        CCBluetoothDlg bluetooth(library_, keys_.version0404, std::move(configured), devices_);
        ui.runModal(bluetooth);
        break;
    }
    case kSetting: {
        CFastBoot fastBoot(library_);
        ui.runModal(fastBoot);
        break;
    }
    case kExit:
        end(kDialogCancel);
        break;
    default:
        break;
    }
}

} // namespace hx::utility
