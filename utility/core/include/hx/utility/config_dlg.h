#pragma once
// The Configuration window (dialog 141): logging on or off for the three registrations, and the
// ways to the logging, Bluetooth and AVL windows.
#include <cstdint>
#include <memory>

#include "hx/platform/devices.h"
#include "hx/utility/dialog.h"
#include "hx/utility/language.h"
#include "hx/utility/passthru0404_library.h"
#include "hx/utility/utility_context.h"

namespace hx::utility {

inline constexpr int kConfigDialogId = 141;

// Logging value of "Turn Logging ON": error, trace, data and firmware-error logs, overwritten.
inline constexpr uint32_t kLoggingOn = 15;

class CConfigDlg : public Dialog {
public:
    enum : int {
        kExit = 2,
        kLoggingOnBox = 1025,
        kConfigureLog = 1026,
        kBluetooth = 1027,
        kSetting = 1028,
        kLoggingGroup = 5000,
    };
    CConfigDlg(RegistrationKeys keys, uint32_t logging, Language language, DeviceLibrary library,
               std::shared_ptr<const platform::DeviceEnumerator> devices);
    int resourceId() const override { return kConfigDialogId; }
    std::string caption() const override { return "Configuration"; }
    void start(Ui& ui) override;
    void click(Ui& ui, int controlId) override;

    uint32_t logging() const { return logging_; }

private:
    void writeLogging();

    RegistrationKeys keys_;
    uint32_t logging_;
    Language language_;
    DeviceLibrary library_;
    std::shared_ptr<const platform::DeviceEnumerator> devices_;
};

} // namespace hx::utility
