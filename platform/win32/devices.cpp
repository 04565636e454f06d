// Present devices through the device-setup interface (SetupAPI).
// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <setupapi.h>

#include <cstring>
#include <vector>

#include "hx/platform/devices.h"
#include "wide_text.h"

namespace hx::platform {

namespace {

// A text property; for a list (the hardware ids) its first entry.
std::string textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<BYTE> bytes(size + 2 * sizeof(wchar_t));
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, bytes.data(), size, &size)) {
        return {};
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, bytes.data(), sizeof number);
        return std::to_string(number);
    }
    if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ) {
        return {};
    }
    // The buffer has room for a terminator the property may lack; the first zero ends the text.
    const auto* text = reinterpret_cast<const wchar_t*>(bytes.data());
    return detail::narrow(std::wstring(text));
}

class SetupApiDevices final : public DeviceEnumerator {
public:
    std::vector<PresentDevice> presentDevices() const override {
        std::vector<PresentDevice> devices;
        HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
        if (set == INVALID_HANDLE_VALUE) {
            return devices;
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            PresentDevice d;
            d.classGuid = textProperty(set, device, SPDRP_CLASSGUID);
            d.hardwareId = textProperty(set, device, SPDRP_HARDWAREID);
            d.friendlyName = textProperty(set, device, SPDRP_FRIENDLYNAME);
            d.manufacturer = textProperty(set, device, SPDRP_MFG);
            d.enumeratorName = textProperty(set, device, SPDRP_ENUMERATOR_NAME);
            d.physicalDeviceObjectName = textProperty(set, device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
            d.address = textProperty(set, device, SPDRP_ADDRESS);
            devices.push_back(std::move(d));
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return devices;
    }
};

} // namespace

const DeviceEnumerator& systemDeviceEnumerator() {
    static const SetupApiDevices devices;
    return devices;
}

} // namespace hx::platform
