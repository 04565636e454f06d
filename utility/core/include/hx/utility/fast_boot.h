#pragma once
// The AVL Setting window (dialog 142): commands 4 (enable) and 5 (disable).
#include "hx/utility/device_setting_dlg.h"

namespace hx::utility {

inline constexpr int kFastBootDialogId = 142;

class CFastBoot : public DeviceSettingDlg {
public:
    explicit CFastBoot(DeviceLibrary library);
    int resourceId() const override { return kFastBootDialogId; }
    std::string caption() const override { return "AVL Setting"; }
};

} // namespace hx::utility
