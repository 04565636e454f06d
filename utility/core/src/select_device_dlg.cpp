/*
 * A dialog that lists the present devices in a combo box, preselects the one stored under
 * "BTCommPort", and writes the chosen device back on OK. start fills the list and click reads the
 * selection. offered_ links the two: list position i stands for offered_[i-1], because position 0
 * is the none entry.
 */
#include "hx/utility/select_device_dlg.h"

#include <algorithm>

#include "messages.h"

namespace hx::utility {

SelectDeviceDlg::SelectDeviceDlg(platform::RegistryKey* key,
                                 std::shared_ptr<const platform::DeviceEnumerator> devices)
    : key_(key), devices_(std::move(devices)) {
    add({.id = kHeading, .kind = ControlKind::Label});
    add({.id = kList, .kind = ControlKind::ComboBox});
    add({.id = kOk, .kind = ControlKind::Button, .text = "OK"});
    add({.id = kCancel, .kind = ControlKind::Button, .text = "Cancel"});
}

void SelectDeviceDlg::start(Ui&) {
    at(kHeading).text = "Select Bluetooth Device";
    // Without an enumerator the list holds only the none entry.
    offered_ = devices_ ? offeredDevices(devices_->presentDevices()) : std::vector<OfferedDevice>{};
    Control& list = at(kList);
    list.items = {detail::kNone};
    for (const auto& d : offered_)
        list.items.push_back(d.name);
    list.selected = 0;

    // The configured value's device name is compared with the listed names; when none matches, the
    // none entry stays selected.
    const auto configured = key_ ? key_->readString("BTCommPort") : std::nullopt;
    if (configured) {
        const std::string name = configuredDeviceName(*configured);
        const auto it = std::find(list.items.begin(), list.items.end(), name);
        if (it != list.items.end())
            list.selected = static_cast<int>(it - list.items.begin());
    }
}

void SelectDeviceDlg::click(Ui&, int controlId) {
    if (controlId == kCancel) {
        end(kDialogCancel);
        return;
    }
    if (controlId != kOk)
        return;
    const int index = at(kList).selected;
    std::string value = detail::kNone;
    chosen_ = detail::kNone;
    // Index 0 (none), or any index outside offered_, stores the none text. For example, index 2
    // picks offered_[1] and stores its name, a comma and its port.
    if (index > 0 && index <= static_cast<int>(offered_.size())) {
        const OfferedDevice& d = offered_[static_cast<size_t>(index - 1)];
        value = d.name + "," + d.port;
        chosen_ = d.name;
    }
    if (key_)
        key_->writeString("BTCommPort", value);
    end(kDialogOk);
}

} // namespace hx::utility
