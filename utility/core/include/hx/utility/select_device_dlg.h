#pragma once
// The device selection window (dialog 135): "None" or one of the offered Bluetooth devices, written
// to "BTCommPort" of the version 04.04 key on "OK".
#include <memory>
#include <vector>

#include "hx/platform/devices.h"
#include "hx/platform/registry.h"
#include "hx/utility/bluetooth_devices.h"
#include "hx/utility/dialog.h"

namespace hx::utility {

inline constexpr int kSelectDeviceDialogId = 135;

class SelectDeviceDlg : public Dialog {
public:
    enum : int { kOk = 1, kCancel = 2, kList = 1049, kHeading = 1051 };
    // key: the version 04.04 device key, or null when absent (nothing is read or written then).
    SelectDeviceDlg(platform::RegistryKey* key, std::shared_ptr<const platform::DeviceEnumerator> devices);
    int resourceId() const override { return kSelectDeviceDialogId; }
    std::string caption() const override { return "Bluetooth"; }
    void start(Ui& ui) override;
    void click(Ui& ui, int controlId) override;

    // After "OK": the chosen device's name, or "None".
    const std::string& chosenDevice() const { return chosen_; }

private:
    platform::RegistryKey* key_;
    std::shared_ptr<const platform::DeviceEnumerator> devices_;
    std::vector<OfferedDevice> offered_; // parallel to the list's entries after "None"
    std::string chosen_ = "None";
};

} // namespace hx::utility
