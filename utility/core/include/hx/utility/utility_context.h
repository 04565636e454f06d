#pragma once
// What the main window needs from the machine: the registration lookups, the version 04.04
// library and the present devices. systemContext() gives the real ones; tests build their own.
#include <functional>
#include <memory>
#include <string_view>

#include "hx/platform/devices.h"
#include "hx/platform/registry.h"
#include "hx/utility/passthru0404_library.h"

namespace hx::utility {

struct UtilityContext {
    DeviceLibrary library;
    std::shared_ptr<const platform::DeviceEnumerator> devices;
    // The device key of a version area ("Software\\PassThruSupport.04.04" / ".05.00"), writable;
    // nullptr when absent.
    std::function<std::unique_ptr<platform::RegistryKey>(std::string_view area)> locateVersionKey;
    // The legacy device key, writable; nullptr when absent.
    std::function<std::unique_ptr<platform::RegistryKey>()> locateLegacyDeviceKey;
};

// The library in the system directory, the platform's device enumerator, the registration's lookups.
UtilityContext systemContext();

// The keys the main window found, passed down to the windows that write settings. Not owned; null
// for a registration that is absent.
struct RegistrationKeys {
    platform::RegistryKey* version0404 = nullptr;
    platform::RegistryKey* version0500 = nullptr;
    platform::RegistryKey* legacy = nullptr;
};

} // namespace hx::utility
