#pragma once
// The Bluetooth discovery window (dialog 140): commands 2 (enable) and 3 (disable).
#include "hx/utility/device_setting_dlg.h"

namespace hx::utility {

inline constexpr int kDiscoveryDialogId = 140;

class CSetBluetoothDiscovery : public DeviceSettingDlg {
public:
    explicit CSetBluetoothDiscovery(DeviceLibrary library);
    int resourceId() const override { return kDiscoveryDialogId; }
    std::string caption() const override { return "Configure Bluetooth Discovery"; }
};

} // namespace hx::utility
