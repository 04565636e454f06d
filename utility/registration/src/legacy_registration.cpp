/*
 * Writes, removes and finds the legacy (03.05) pass-thru registration in the local-machine
 * registry. writeLegacyRegistration reuses the Vendor key whose Name is the legacy vendor text, or
 * creates the next free Vendor<n>. It then reuses or creates the device key under that vendor's
 * Devices key and fills it through writeDeviceValues. removeLegacyRegistration deletes this
 * device's keys under both vendor texts and prunes the keys left empty. locateLegacyDeviceKey
 * walks the same path and returns the device key opened writable.
 */
#include "legacy_registration.h"

#include "hx/platform/module.h"
#include "hx/utility/registration.h"
#include "registry_tree.h"

namespace hx::utility {

namespace {

using platform::RegistryKey;

constexpr const char* kLegacyLibrary = "hxKTAZelmo030532";
constexpr uint32_t kLegacyDeviceId = 101;

// The first "Vendor<n>" key whose "Name" is `vendorText`.
std::optional<std::string> findVendorKey(const RegistryKey& area, std::string_view vendorText) {
    return detail::findSubkey(area, [&](const std::string& name, const RegistryKey& key) {
        return detail::startsWithName(name, "Vendor") && detail::hasText(key, "Name", vendorText);
    });
}

// Unlike the lookup in locateLegacyDeviceKey, this one also requires the key name to begin with
// "Device".
std::optional<std::string> findDeviceKey(const RegistryKey& devices, std::string_view deviceName) {
    return detail::findSubkey(devices, [&](const std::string& name, const RegistryKey& key) {
        return detail::startsWithName(name, "Device") && detail::hasText(key, "Name", deviceName);
    });
}

void writeDeviceValues(RegistryKey& device, const SettingsFile& settings,
                       const std::filesystem::path& systemDir) {
    // Written only when the settings file gives both a log folder and a size, and 0 when the size
    // text has no leading digits. The later write of kLoggingSizeMaxKB replaces it.
    if (!settings.logDirectory.empty() && !settings.maxKBSize.empty())
        device.writeDword("LoggingSizeMaxKB", settings.sizeMaxKB().value_or(0));
    device.writeString("LoggingDirectory", settings.derivedLogDirectory());
    device.writeString("ConfigApplication", settings.configApplication());
    device.writeDword("DeviceId", kLegacyDeviceId);
    device.writeString("Name", kDeviceName);
    device.writeString("ProtocolsSupported", "CAN, ISO9141, ISO14230, ISO15765");
    device.writeString("APIVersion", "03.05");
    device.writeString("ProductVersion", "1.00");
    const auto library = systemDir / platform::sharedLibraryFileName(kLegacyLibrary);
    // The legacy library is not part of every installation: without it the version stays "1.00".
    if (const auto version = readVersionText(library); version.result == VersionText::Result::Ok)
        device.writeString("ProductVersion", version.text);
    device.writeString("Vendor", kLegacyVendorText);
    device.writeDword("Logging", 0);
    device.writeDword("LoggingSizeMaxKB", kLoggingSizeMaxKB);
    // Stores the full path of the legacy library whether or not the file exists.
    device.writeString("FunctionLibrary", library.string());
}

} // namespace

namespace detail {

void writeLegacyRegistration(std::string_view deviceName, const SettingsFile& settings,
                             const std::filesystem::path& systemDir) {
    // Creates the area when it is absent; if it can be neither created nor opened, nothing is
    // written.
    auto area = platform::createLocalMachineKey(kLegacyArea);
    if (!area)
        return;
    std::unique_ptr<RegistryKey> vendor;
    if (const auto name = findVendorKey(*area, kLegacyVendorText)) {
        vendor = area->openSubkey(*name, true);
    } else {
        vendor = area->createSubkey(nextFreeName(*area, "Vendor"));
        if (vendor)
            vendor->writeString("Name", kLegacyVendorText);
    }
    auto devices = vendor ? vendor->createSubkey("Devices") : nullptr;
    if (!devices)
        return;
    const auto existing = findDeviceKey(*devices, deviceName);
    // An existing device key with that name is rewritten in place. Otherwise the next free
    // Device<n> is used, for example Device3 when Device1 and Device2 exist.
    auto device = devices->createSubkey(existing ? *existing : nextFreeName(*devices, "Device"));
    if (device)
        writeDeviceValues(*device, settings, systemDir);
}

void removeLegacyRegistration() {
    // Both vendor texts are cleaned, so a registration made under either vendor name is removed.
    for (const char* vendorText : {kVendorText, kLegacyVendorText}) {
        // The area is reopened for each vendor text because the previous pass may have deleted it;
        // once it is gone, the loop ends.
        auto area = platform::openLocalMachineKey(kLegacyArea, true);
        if (!area)
            return;
        const auto vendorName = findVendorKey(*area, vendorText);
        if (!vendorName)
            continue;
        auto vendor = area->openSubkey(*vendorName, true);
        if (!vendor)
            continue;
        if (auto devices = vendor->openSubkey("Devices", true)) {
            // Deletes every device key whose Name is the device name, not only the first.
            for (const auto& name : subkeyNames(*devices)) {
                const auto device = devices->openSubkey(name);
                if (device && hasText(*device, "Name", kDeviceName))
                    devices->deleteSubkeyTree(name);
            }
            deleteIfEmpty(*vendor, "Devices");
        }
        // The vendor key holds its "Name"; anything else in it belongs to someone else.
        deleteIfEmpty(*area, *vendorName, {"Name"});
        // Removes the area itself once no vendor key or value is left in it.
        if (auto software = platform::openLocalMachineKey("Software", true))
            deleteIfEmpty(*software, "PassThruSupport");
    }
}

} // namespace detail

std::unique_ptr<platform::RegistryKey> locateLegacyDeviceKey() {
    const auto area = platform::openLocalMachineKey(kLegacyArea);
    if (!area)
        return nullptr;
    const auto vendorName = findVendorKey(*area, kLegacyVendorText);
    if (!vendorName)
        return nullptr;
    const auto devices = area->openSubkey(*vendorName + "\\Devices");
    if (!devices)
        return nullptr;
    // Accepts any subkey name and takes the first key whose Name is the device name.
    const auto deviceName = detail::findSubkey(*devices, [](const std::string&, const RegistryKey& key) {
        return detail::hasText(key, "Name", kDeviceName);
    });
    return deviceName ? devices->openSubkey(*deviceName, true) : nullptr;
}

} // namespace hx::utility
