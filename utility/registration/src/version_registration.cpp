/*
 * Writes, removes and finds the vendor's version 04.04 and 05.00 registrations under HKLM.
 * writeVersionRegistrations creates the vendor subkey in each area and fills it through the
 * value-list writers, naming a library in the system directory. removeVersionRegistration deletes
 * that subkey, then passes the area's name below Software to deleteIfEmpty. locateVersionKey opens
 * an area directly or through WOW6432Node and picks the subkey whose Name and Vendor values match
 * the device.
 */
#include "version_registration.h"

#include <string>

#include "hx/platform/module.h"
#include "hx/utility/registration.h"
#include "registry_tree.h"

namespace hx::utility {

namespace {

constexpr std::string_view kSoftwarePrefix = "Software\\";

std::string vendorKeyPath(const char* area) {
    return std::string(area) + "\\" + kVendorKeyName;
}

// "Software\PassThruSupport.04.04" -> "PassThruSupport.04.04": the key's name below Software.
std::string_view belowSoftware(std::string_view area) {
    // An area without the prefix comes back unchanged, so removeVersionRegistration then looks it
    // up as given below Software.
    return detail::startsWithName(area, kSoftwarePrefix) ? area.substr(kSoftwarePrefix.size()) : area;
}

} // namespace

namespace detail {

void writeVersionRegistrations(const RegistrationValues& values, const std::filesystem::path& systemDir) {
    // A key that cannot be created skips its registration; the other one is still written.
    if (auto key = platform::createLocalMachineKey(vendorKeyPath(kVersion0404Area)))
        writeVersion0404Values(*key, values,
                               (systemDir / platform::sharedLibraryFileName("hxKTAZelmo32")).string());
    if (auto key = platform::createLocalMachineKey(vendorKeyPath(kVersion0500Area)))
        writeVersion0500Values(*key, values,
                               (systemDir / platform::sharedLibraryFileName("hxKTAZelmo050032")).string());
}

void removeVersionRegistration(const char* area) {
    if (auto key = platform::openLocalMachineKey(area, true))
        key->deleteSubkeyTree(kVendorKeyName);
    // deleteIfEmpty is handed the Software key and a child name, so the area needs its name
    // relative to Software.
    if (auto software = platform::openLocalMachineKey("Software", true))
        deleteIfEmpty(*software, belowSoftware(area));
}

} // namespace detail

std::unique_ptr<platform::RegistryKey> locateVersionKey(std::string_view area) {
    auto areaKey = platform::openLocalMachineKey(area);
    // Falls back to the 32-bit view, e.g. "Software\PassThruSupport.04.04" becomes
    // "Software\WOW6432Node\PassThruSupport.04.04".
    if (!areaKey)
        areaKey = platform::openLocalMachineKey(std::string("Software\\WOW6432Node\\") +
                                                std::string(belowSoftware(area)));
    if (!areaKey)
        return nullptr;
    // The predicate ignores the subkey's own name and matches only on its Name and Vendor text
    // values.
    const auto name = detail::findSubkey(*areaKey, [](const std::string&, const platform::RegistryKey& key) {
        return detail::hasText(key, "Name", kDeviceName) && detail::hasText(key, "Vendor", kVendorText);
    });
    // nullptr when no subkey matched as well as when the area key is missing.
    return name ? areaKey->openSubkey(*name, true) : nullptr;
}

} // namespace hx::utility
