// Finding the registration again, as the utility's main window does at start.
#include <gtest/gtest.h>

#include "hx/platform/registry.h"
#include "hx/utility/registration.h"
#include "registration_fixture.h"

namespace hx::utility::test {
namespace {

using Locate = RegistrationMachine;

// The Marker dword tells the test which of several matching keys the lookup returned.
void seedVendorKey(const std::string& path, const char* name, const char* vendor, uint32_t marker) {
    auto key = platform::createLocalMachineKey(path);
    ASSERT_TRUE(key);
    key->writeString("Name", name);
    key->writeString("Vendor", vendor);
    key->writeDword("Marker", marker);
}

// Each case seeds keys, locates the 04.04 key, then deletes the Software tree, so every case
// starts from an empty registry within the one fixture.
TEST_F(Locate, VersionKeyIsTheFirstSubkeyWithOurNameAndVendor) {
    struct Case {
        const char* name;
        std::function<void()> seed;
        std::optional<uint32_t> marker; // of the key found; nullopt: none found
    };
    const Case cases[] = {
        {"nothing registered", [] {}, std::nullopt},
        {"our key",
         [] {
             seedVendorKey("Software\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo", kDeviceName,
                           kVendorText, 1);
         },
         1},
        {"another vendor's key enumerated first",
         [] {
             // The case expects marker 3, given the A to D order it relies on. Key A has the wrong
             // vendor and B the wrong name, so C is the first match, and D, which also matches, is
             // not returned.
             seedVendorKey("Software\\PassThruSupport.04.04\\Acme - KTA-Zelmo", kDeviceName, "Acme", 1);
             seedVendorKey("Software\\PassThruSupport.04.04\\B Other", "Other", kVendorText, 2);
             seedVendorKey("Software\\PassThruSupport.04.04\\C Ours", kDeviceName, kVendorText, 3);
             seedVendorKey("Software\\PassThruSupport.04.04\\D Ours too", kDeviceName, kVendorText, 4);
         },
         3},
        {"only in the 32-bit view",
         [] {
             // The expected marker 5 comes from the WOW6432Node path, so the lookup must also
             // search there when the plain path has no match.
             seedVendorKey("Software\\WOW6432Node\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo",
                           kDeviceName, kVendorText, 5);
         },
         5},
        {"name compared exactly",
         [] { seedVendorKey("Software\\PassThruSupport.04.04\\X", "kta-zelmo", kVendorText, 6); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.seed();
        auto key = locateVersionKey(kVersion0404Area);
        // Presence is compared first, so a case that finds no key fails before the key is
        // dereferenced.
        ASSERT_EQ(key != nullptr, c.marker.has_value());
        if (key) {
            EXPECT_EQ(key->readDword("Marker"), c.marker);
            // Opened for the dialogs' later changes.
            EXPECT_TRUE(key->writeDword("Logging", 15));
            EXPECT_EQ(key->readDword("Logging"), std::optional<uint32_t>(15));
        }
        // No case writes a 05.00 key, so that area finds nothing in every case.
        EXPECT_FALSE(locateVersionKey(kVersion0500Area));
        // Deleting Software between cases keeps one case's keys from matching in a later case.
        if (auto root = platform::openLocalMachineKey("", true))
            root->deleteSubkeyTree("Software");
    }
}

TEST_F(Locate, VersionKeysAndLegacyDeviceAfterCreate) {
    // Before createRegistration there is no legacy key to find.
    EXPECT_FALSE(locateLegacyDeviceKey());
    createRegistration(kDeviceName, reporter());
    // createRegistration must write both version areas, each with an APIVersion that matches its
    // area, plus a legacy device whose APIVersion is 03.05.
    for (const char* area : {kVersion0404Area, kVersion0500Area}) {
        auto key = locateVersionKey(area);
        ASSERT_TRUE(key) << area;
        EXPECT_EQ(key->readString("APIVersion"),
                  std::optional<std::string>(std::string_view(area) == kVersion0404Area ? "04.04" : "05.00"));
    }
    auto legacy = locateLegacyDeviceKey();
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->readString("APIVersion"), std::optional<std::string>("03.05"));
    EXPECT_TRUE(legacy->writeDword("Logging", 15));
}

// A legacy key is found only under a vendor whose Name is kLegacyVendorText, at a device whose
// Name is kDeviceName. Vendor1 fails on the vendor, Vendor2\Device1 fails on the device name, and
// Vendor2\Device2 matches.
TEST_F(Locate, LegacyDeviceUnderTheLegacyVendorOnly) {
    auto seed = [](const std::string& path, const char* name) {
        auto key = platform::createLocalMachineKey(path);
        ASSERT_TRUE(key);
        key->writeString("Name", name);
    };
    seed("Software\\PassThruSupport\\Vendor1", "Acme Corp");
    seed("Software\\PassThruSupport\\Vendor1\\Devices\\Device1", kDeviceName);
    EXPECT_FALSE(locateLegacyDeviceKey());
    seed("Software\\PassThruSupport\\Vendor2", kLegacyVendorText);
    seed("Software\\PassThruSupport\\Vendor2\\Devices\\Device1", "Scope");
    EXPECT_FALSE(locateLegacyDeviceKey());
    seed("Software\\PassThruSupport\\Vendor2\\Devices\\Device2", kDeviceName);
    auto key = locateLegacyDeviceKey();
    ASSERT_TRUE(key);
    // Writing through the found key and then reading at the full path proves the lookup returned
    // that very key, opened for writing.
    EXPECT_TRUE(key->writeString("Marker", "found"));
    EXPECT_EQ(platform::openLocalMachineKey("Software\\PassThruSupport\\Vendor2\\Devices\\Device2")
                  ->readString("Marker"),
              std::optional<std::string>("found"));
}

} // namespace
} // namespace hx::utility::test
