#pragma once
// The Bluetooth window (dialog 139): the configured device, its choice, discovery, and "locate",
// which keeps the version 04.04 library loaded and the device open between two presses.
#include <cstdint>
#include <memory>
#include <string>

#include "hx/platform/devices.h"
#include "hx/platform/registry.h"
#include "hx/utility/dialog.h"
#include "hx/utility/passthru0404_library.h"

namespace hx::utility {

inline constexpr int kBluetoothDialogId = 139;

class CCBluetoothDlg : public Dialog {
public:
    enum : int {
        kExit = 2,
        kSelect = 1052,
        kLocate = 1053,
        kConfiguredDevice = 1054,
        kDiscovery = 1055,
        kConfiguredLabel = 5000,
    };
    CCBluetoothDlg(DeviceLibrary library, platform::RegistryKey* version0404Key, std::string configuredDevice,
                   std::shared_ptr<const platform::DeviceEnumerator> devices);
    ~CCBluetoothDlg() override;
    int resourceId() const override { return kBluetoothDialogId; }
    std::string caption() const override { return "Bluetooth"; }
    void start(Ui& ui) override;
    void click(Ui& ui, int controlId) override;
    void closeRequested(Ui& ui) override;

    bool locating() const { return locate_ != nullptr; }
    const std::string& configuredDevice() const { return configured_; }

private:
    void toggleLocate(Ui& ui);
    void startLocate(Ui& ui);
    void stopLocate(Ui& ui, bool report);
    void setButtons(bool enabled);
    void showConfigured();

    DeviceLibrary library_;
    platform::RegistryKey* key_;
    std::string configured_;
    std::shared_ptr<const platform::DeviceEnumerator> devices_;
    struct Locate {
        std::unique_ptr<PassThru0404Library> library;
        uint32_t deviceId = 0;
    };
    std::unique_ptr<Locate> locate_; // set only while locating
};

} // namespace hx::utility
