#pragma once
// The two windows that switch a device setting with one command each ("Enable" / "Disable"): the
// Bluetooth discovery window (dialog 140) and the AVL Setting window (dialog 142).
#include <string>

#include "hx/utility/dialog.h"
#include "hx/utility/passthru0404_library.h"

namespace hx::utility {

class DeviceSettingDlg : public Dialog {
public:
    enum : int { kEnable = 1055, kDisable = 1056, kExit = 2, kGroup = 5000, kNote = 5001 };
    void start(Ui& ui) override;
    void click(Ui& ui, int controlId) override;

protected:
    DeviceSettingDlg(DeviceLibrary library, DeviceCommand enable, DeviceCommand disable,
                     std::string failureText);

private:
    void send(Ui& ui, DeviceCommand code, const char* successText);

    DeviceLibrary library_;
    DeviceCommand enable_;
    DeviceCommand disable_;
    std::string failureText_;
};

} // namespace hx::utility
