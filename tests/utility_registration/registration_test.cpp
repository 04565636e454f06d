// "create" and "delete" seen through the registry a reader walks: keys, values in order, types.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <utility>

#include "hx/platform/registry.h"
#include "hx/utility/registration.h"
#include "registration_fixture.h"

namespace hx::utility::test {
namespace {

namespace fs = std::filesystem;

// Builds the channel-count value lines of the 04.04 vendor key in the snapshot's "Name=type:data"
// form. The text is compared in order against the registry, so the order of these names is the
// order the values must be written in.
std::string channelCounts() {
    std::string out;
    for (const char* name : {"CAN",
                             "CAN_CH1",
                             "CAN_CH2",
                             "CAN_CH3",
                             "CAN_CH4",
                             "CAN_CH5",
                             "ISO14230",
                             "ISO9141",
                             "ISO14230_PS",
                             "ISO9141_PS",
                             "J1850PWM",
                             "J1850VPW",
                             "ISO15765",
                             "ISO15765_CH1",
                             "ISO15765_CH2",
                             "ISO15765_CH3",
                             "ISO15765_CH4",
                             "ISO15765_CH5",
                             "SCI_A_ENGINE",
                             "SCI_A_TRANS",
                             "SCI_B_ENGINE",
                             "SCI_B_TRANS",
                             "SW_CAN_PS",
                             "SW_ISO15765_PS",
                             "SW_CAN_CAN_CH1",
                             "SW_CAN_ISO15765_CH1",
                             "FT_CAN_PS",
                             "FT_ISO15765_PS",
                             "FT_CAN_CH1",
                             "FT_ISO15765_CH1",
                             "FT_CAN_CH2",
                             "FT_ISO15765_CH2",
                             "FD_CAN_CH1",
                             "FD_ISO15765_CH1",
                             "FD_CAN_CH2",
                             "FD_ISO15765_CH2",
                             "FD_CAN_CH3",
                             "FD_ISO15765_CH3",
                             "J1939_CH1",
                             "J1939_CH2",
                             "J1939_CH3",
                             "J1939_CH4",
                             "J1939_CH5",
                             "GM_UART_PS",
                             "UART_ECHO_BYTE_PS",
                             "HONDA_DIAGH_PS"})
        out += std::string(name) + "=dword:0x00000001\n";
    // The five pooled channels come after the single-channel entries and carry their own counts,
    // for example CAN_PS=4 and FD_CAN_PS=2, where each name in the list above has 1.
    return out + "CAN_PS=dword:0x00000004\n"
                 "ISO15765_PS=dword:0x00000004\n"
                 "J1939_PS=dword:0x00000004\n"
                 "FD_CAN_PS=dword:0x00000002\n"
                 "FD_ISO15765_PS=dword:0x00000002\n";
}

// Paths of our two vendor keys below HKLM, in the form valuesOf and the registry calls take.
const std::string kVendorKey0404 = "Software\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo";
const std::string kVendorKey0500 = "Software\\PassThruSupport.05.00\\RI Divizezezuzi - KTA-Zelmo";

// A machine without settings file, with the 04.04 library (version "4.04.17") and the legacy
// library (version "3.05.2") installed.
std::string freshMachineTable() {
    // The whole expected registry after "create", with {sys} and {dpdu} left for expand(). Keys
    // without values, such as Software and PassThruSupport, still appear as headers. The 04.04 key
    // puts the channel counts between FunctionLibrary and BTCommPort. The legacy device sits under
    // Vendor1\Devices\Device1. The 05.00 key carries the same ProductVersion as the 04.04 key.
    return "[Software]\n"
           "[Software\\D-PDU API]\n"
           "Root File=sz:{dpdu}/pdu_api_root.xml\n"
           "[Software\\PassThruSupport]\n"
           "[Software\\PassThruSupport\\Vendor1]\n"
           "Name=sz:Halvern Group Technology, Inc.\n"
           "[Software\\PassThruSupport\\Vendor1\\Devices]\n"
           "[Software\\PassThruSupport\\Vendor1\\Devices\\Device1]\n"
           "LoggingDirectory=sz:/Logs\n"
           "ConfigApplication=sz:/KTAZelmoUtility\n"
           "DeviceId=dword:0x00000065\n"
           "Name=sz:KTA-Zelmo\n"
           "ProtocolsSupported=sz:CAN, ISO9141, ISO14230, ISO15765\n"
           "APIVersion=sz:03.05\n"
           "ProductVersion=sz:3.05.2\n"
           "Vendor=sz:Halvern Group Technology, Inc.\n"
           "Logging=dword:0x00000000\n"
           "LoggingSizeMaxKB=dword:0x00080000\n"
           "FunctionLibrary=sz:{sys}/hxKTAZelmo030532.so\n"
           "[Software\\PassThruSupport.04.04]\n"
           "[Software\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo]\n"
           "APIVersion=sz:04.04\n"
           "LoggingDirectory=sz:/Logs\n"
           "ConfigApplication=sz:/KTAZelmoUtility\n"
           "FunctionLibrary=sz:{sys}/hxKTAZelmo32.so\n" +
           channelCounts() +
           "BTCommPort=sz:None\n"
           "Logging=dword:0x00000000\n"
           "LoggingSizeMaxKB=dword:0x00080000\n"
           "Name=sz:KTA-Zelmo\n"
           "ProductVersion=sz:4.04.17\n"
           "Vendor=sz:RI Divizezezuzi\n"
           "[Software\\PassThruSupport.05.00]\n"
           "[Software\\PassThruSupport.05.00\\RI Divizezezuzi - KTA-Zelmo]\n"
           "APIVersion=sz:05.00\n"
           "LoggingDirectory=sz:/Logs\n"
           "ConfigApplication=sz:/KTAZelmoUtility\n"
           "FunctionLibrary=sz:{sys}/hxKTAZelmo050032.so\n"
           "Logging=dword:0x00000000\n"
           "LoggingSizeMaxKB=dword:0x00080000\n"
           "Name=sz:KTA-Zelmo\n"
           "ProductVersion=sz:4.04.17\n"
           "Vendor=sz:RI Divizezezuzi\n";
}

using Values = std::initializer_list<std::pair<const char*, const char*>>;
// Creates the key below HKLM and writes each pair as a string value. An ASSERT failure here ends
// only this helper and not the calling test, so the caller still runs its later checks against
// whatever was seeded.
void seedKey(const std::string& path, Values texts) {
    auto key = platform::createLocalMachineKey(path);
    ASSERT_TRUE(key) << path;
    for (const auto& [name, text] : texts)
        ASSERT_TRUE(key->writeString(name, text));
}

using Registration = RegistrationMachine;

// On an empty registry, "create" reports nothing, and the registry then equals the full table. The
// JSON file also names the 04.04 library, and the D-PDU root file lists only our entry.
TEST_F(Registration, CreateOnAFreshMachineWritesEveryValueInOrder) {
    createRegistration(kDeviceName, reporter());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(snapshot(), expand(freshMachineTable()));

    // The Linux files name the same libraries.
    std::ifstream json(jsonFile());
    // Reads the whole file. The braced default is the end-of-stream iterator.
    const std::string text((std::istreambuf_iterator<char>(json)), {});
    // Searches for the exact key and value text, including the space after the colon, so a change
    // in the JSON layout fails here.
    EXPECT_NE(text.find("\"FUNCTION_LIB\": \"" + (systemDir() / "hxKTAZelmo32.so").string() + "\""),
              std::string::npos)
        << text;
    EXPECT_EQ(pduRootEntries(), std::vector<std::string>{"HX_DPDU"});
}

// Each case writes a settings file, runs "create" and compares three keys value by value. In the
// first case, PresentPath=/opt/kta gives LoggingDirectory /opt/kta/Logs and ConfigApplication
// /opt/kta/KTAZelmoUtility. MaxKBSize=2048 moves LoggingSizeMaxKB up to just after APIVersion
// while its data stays 0x00080000, and it makes Logging 0x80000007 in both version keys. The
// legacy device keeps Logging at 0 in every case.
TEST_F(Registration, SettingsFileGivesFoldersAndTheSizeLimitThatTheLastWriteReplaces) {
    struct Case {
        const char* name;
        const char* settings;
        std::string head0404; // the values before the channel counts
        std::string tail0404; // after them
        // The full expected value text of the 05.00 vendor key.
        std::string key0500;
        // The full expected value text of the legacy Device1 key.
        std::string legacyDevice;
    };
    // The last three values shared by both version keys in every case.
    const std::string tail = "Name=sz:KTA-Zelmo\nProductVersion=sz:4.04.17\nVendor=sz:RI Divizezezuzi\n";
    const Case cases[] = {
        {"size limit without a log folder",
         "[DefaultDirectory]\nPresentPath=/opt/kta\n[Logging]\nMaxKBSize=2048\n",
         "APIVersion=sz:04.04\nLoggingSizeMaxKB=dword:0x00080000\nLoggingDirectory=sz:/opt/kta/Logs\n"
         "ConfigApplication=sz:/opt/kta/KTAZelmoUtility\nFunctionLibrary=sz:{sys}/hxKTAZelmo32.so\n",
         "BTCommPort=sz:None\nLogging=dword:0x80000007\n" + tail,
         "APIVersion=sz:05.00\nLoggingSizeMaxKB=dword:0x00080000\nLoggingDirectory=sz:/opt/kta/Logs\n"
         "ConfigApplication=sz:/opt/kta/KTAZelmoUtility\nFunctionLibrary=sz:{sys}/hxKTAZelmo050032.so\n"
         "Logging=dword:0x80000007\n" +
             tail,
         "LoggingDirectory=sz:/opt/kta/Logs\nConfigApplication=sz:/opt/kta/KTAZelmoUtility\n"
         "DeviceId=dword:0x00000065\nName=sz:KTA-Zelmo\nProtocolsSupported=sz:CAN, ISO9141, ISO14230, "
         "ISO15765\n"
         "APIVersion=sz:03.05\nProductVersion=sz:3.05.2\nVendor=sz:Halvern Group Technology, Inc.\n"
         "Logging=dword:0x00000000\nLoggingSizeMaxKB=dword:0x00080000\n"
         "FunctionLibrary=sz:{sys}/hxKTAZelmo030532.so\n"},
        {"log folder and size limit",
         "[DefaultDirectory]\nPresentPath=/opt/kta\n[Logging]\nPresentPath=/var/log/kta\nMaxKBSize=2048\n",
         "APIVersion=sz:04.04\nLoggingSizeMaxKB=dword:0x00080000\nLoggingDirectory=sz:/var/log/kta\n"
         "ConfigApplication=sz:/opt/kta/KTAZelmoUtility\nFunctionLibrary=sz:{sys}/hxKTAZelmo32.so\n",
         "BTCommPort=sz:None\nLogging=dword:0x80000007\n" + tail,
         "APIVersion=sz:05.00\nLoggingSizeMaxKB=dword:0x00080000\nLoggingDirectory=sz:/var/log/kta\n"
         "ConfigApplication=sz:/opt/kta/KTAZelmoUtility\nFunctionLibrary=sz:{sys}/hxKTAZelmo050032.so\n"
         "Logging=dword:0x80000007\n" +
             tail,
         "LoggingSizeMaxKB=dword:0x00080000\nLoggingDirectory=sz:/var/log/kta\n"
         "ConfigApplication=sz:/opt/kta/KTAZelmoUtility\nDeviceId=dword:0x00000065\nName=sz:KTA-Zelmo\n"
         "ProtocolsSupported=sz:CAN, ISO9141, ISO14230, ISO15765\nAPIVersion=sz:03.05\n"
         "ProductVersion=sz:3.05.2\nVendor=sz:Halvern Group Technology, Inc.\nLogging=dword:0x00000000\n"
         "FunctionLibrary=sz:{sys}/hxKTAZelmo030532.so\n"},
        {"log folder without a size limit", "[Logging]\nPresentPath=/var/log/kta\n",
         "APIVersion=sz:04.04\nLoggingDirectory=sz:/var/log/kta\nConfigApplication=sz:/KTAZelmoUtility\n"
         "FunctionLibrary=sz:{sys}/hxKTAZelmo32.so\n",
         "BTCommPort=sz:None\nLogging=dword:0x00000000\nLoggingSizeMaxKB=dword:0x00080000\n" + tail,
         "APIVersion=sz:05.00\nLoggingDirectory=sz:/var/log/kta\nConfigApplication=sz:/KTAZelmoUtility\n"
         "FunctionLibrary=sz:{sys}/hxKTAZelmo050032.so\nLogging=dword:0x00000000\n"
         "LoggingSizeMaxKB=dword:0x00080000\n" +
             tail,
         "LoggingDirectory=sz:/var/log/kta\nConfigApplication=sz:/KTAZelmoUtility\n"
         "DeviceId=dword:0x00000065\nName=sz:KTA-Zelmo\nProtocolsSupported=sz:CAN, ISO9141, ISO14230, "
         "ISO15765\n"
         "APIVersion=sz:03.05\nProductVersion=sz:3.05.2\nVendor=sz:Halvern Group Technology, Inc.\n"
         "Logging=dword:0x00000000\nLoggingSizeMaxKB=dword:0x00080000\n"
         "FunctionLibrary=sz:{sys}/hxKTAZelmo030532.so\n"},
    };
    // The cases run one after another on the same machine. Each ends with a delete that must empty
    // the registry, so every case starts from a fresh registry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettingsFile(c.settings);
        createRegistration(kDeviceName, reporter());
        EXPECT_TRUE(messages_.empty());
        // The 04.04 expectation is stitched from the case's head, the shared channel counts and
        // the case's tail.
        EXPECT_EQ(valuesOf(kVendorKey0404), expand(c.head0404 + channelCounts() + c.tail0404));
        EXPECT_EQ(valuesOf(kVendorKey0500), expand(c.key0500));
        EXPECT_EQ(valuesOf("Software\\PassThruSupport\\Vendor1\\Devices\\Device1"), expand(c.legacyDevice));
        // Deleting here also shows that "delete" removes keys whatever order or settings their
        // values were written with.
        deleteRegistration();
        EXPECT_EQ(snapshot(), "");
    }
}

// After create and delete, no key remains, and the JSON file, the root file and the
// HX_DPDU_MDF.xml file are gone.
TEST_F(Registration, DeleteRemovesWhatCreateWroteAndNothingElse) {
    createRegistration(kDeviceName, reporter());
    deleteRegistration();
    EXPECT_EQ(snapshot(), "");
    EXPECT_FALSE(fs::exists(jsonFile()));
    EXPECT_FALSE(fs::exists(pduRootFile()));
    EXPECT_FALSE(fs::exists(folder() / "dpdu" / "HX_DPDU_MDF.xml"));
    // Deleting again finds nothing to remove and changes nothing.
    deleteRegistration();
    EXPECT_EQ(snapshot(), "");
}

// Foreign registrations are seeded before "create". "Delete" must then restore the registry
// snapshot exactly, keep the foreign D-PDU entry and JSON file, and remove only ours.
TEST_F(Registration, OtherVendorsRegistrationsSurviveDelete) {
    struct Case {
        const char* name;
        std::function<void()> seedLegacy;
        // With another maker in Vendor1, our device goes to a new Vendor2. With our legacy vendor
        // text in Vendor1, it goes to the next free device under it.
        const char* ourDeviceKey; // where "create" puts our legacy device
    };
    const Case cases[] = {
        {"another maker's legacy vendor",
         [] {
             seedKey("Software\\PassThruSupport\\Vendor1", {{"Name", "Acme Corp"}});
             seedKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device1", {{"Name", "Scope"}});
         },
         "Software\\PassThruSupport\\Vendor2\\Devices\\Device1"},
        {"another device of our legacy vendor",
         [] {
             seedKey("Software\\PassThruSupport\\Vendor1", {{"Name", kLegacyVendorText}});
             seedKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device1", {{"Name", "Older Tool"}});
         },
         "Software\\PassThruSupport\\Vendor1\\Devices\\Device2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding is repeated in every case because the end of each case removes the whole
        // Software tree.
        seedKey("Software\\PassThruSupport.04.04\\Acme - Scope", {{"Name", "Scope"}, {"Vendor", "Acme"}});
        seedKey("Software\\PassThruSupport.05.00\\Acme - Scope", {{"Name", "Scope"}, {"Vendor", "Acme"}});
        c.seedLegacy();
        // The D-PDU root points at the fixture's root file, which already lists OTHER_VCI.
        seedKey("Software\\D-PDU API", {{"Root File", pduRootFile().c_str()}});
        std::ofstream(pduRootFile())
            << "<?xml version=\"1.0\"?>\n<MVCI_PDU_API_ROOT><MVCI_PDU_API>"
               "<SHORT_NAME>OTHER_VCI</SHORT_NAME></MVCI_PDU_API></MVCI_PDU_API_ROOT>\n";
        // A JSON file of another vendor in the same folder must outlive "delete".
        std::ofstream(folder() / "json" / "acme.json") << "{}\n";
        // Taken after seeding, so "delete" must also undo any key or value "create" added under
        // shared parents.
        const std::string before = snapshot();

        createRegistration(kDeviceName, reporter());
        EXPECT_TRUE(messages_.empty());
        const auto device = platform::openLocalMachineKey(c.ourDeviceKey);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->readString("Name"), std::optional<std::string>(kDeviceName));
        // Our entry is added after the existing one, and the existing one is kept.
        EXPECT_EQ(pduRootEntries(), (std::vector<std::string>{"OTHER_VCI", "HX_DPDU"}));

        deleteRegistration();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(pduRootEntries(), std::vector<std::string>{"OTHER_VCI"});
        EXPECT_TRUE(fs::exists(folder() / "json" / "acme.json"));
        EXPECT_FALSE(fs::exists(jsonFile()));

        // Clears everything this case seeded and removes the root file, so the next case starts
        // empty.
        platform::openLocalMachineKey("", true)->deleteSubkeyTree("Software");
        fs::remove(pduRootFile());
    }
}

// The seeded earlier device uses kVendorText as its vendor name. After "create", the snapshot
// equals the fresh-machine table, so the old vendor and device keys leave no second copy. A
// repeated "create" gives the same registry and still a single HX_DPDU entry.
TEST_F(Registration, CreateOverAnEarlierRegistrationLeavesOneOfEach) {
    // A legacy device of an earlier installation under the other vendor text goes first.
    seedKey("Software\\PassThruSupport\\Vendor1", {{"Name", kVendorText}});
    seedKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device1", {{"Name", kDeviceName}});
    createRegistration(kDeviceName, reporter());
    EXPECT_EQ(snapshot(), expand(freshMachineTable()));
    createRegistration(kDeviceName, reporter());
    EXPECT_EQ(snapshot(), expand(freshMachineTable()));
    EXPECT_EQ(pduRootEntries(), std::vector<std::string>{"HX_DPDU"});
    EXPECT_TRUE(messages_.empty());
}

// Each case points the system folder at a library that cannot report its version. "missing" names
// a folder the fixture leaves empty. The case expects exactly one error box, and nothing of the
// version registrations.
TEST_F(Registration, VersionLibraryThatCannotGiveItsVersionStopsTheVersionRegistrations) {
    struct Case {
        const char* systemKind;
        const char* message;
    };
    const Case cases[] = {
        {"missing", "Driver not installed properly"},
        {"noentry", "Driver not installed properly"},
        {"long", "strVersion too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemKind);
        // messages_ collects across cases, so it is emptied before each one.
        messages_.clear();
        useSystemDirectory(c.systemKind);
        createRegistration(kDeviceName, reporter());
        EXPECT_EQ(messages_, (std::vector<MessageBox>{{c.message, "Error", MessageBox::Icon::Error, false}}));
        const std::string registry = snapshot();
        // "PassThruSupport.0" matches both the .04.04 and .05.00 areas but not the legacy
        // "PassThruSupport\" key, which is expected to exist.
        EXPECT_EQ(registry.find("PassThruSupport.0"), std::string::npos) << registry;
        EXPECT_EQ(registry.find("D-PDU"), std::string::npos) << registry;
        EXPECT_FALSE(fs::exists(jsonFile()));
        EXPECT_FALSE(fs::exists(pduRootFile()));
        // The legacy registration does not need the library; without its own library the
        // version stays the default.
        const auto device = locateLegacyDeviceKey();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->readString("ProductVersion"), std::optional<std::string>("1.00"));
        // Removes the legacy registration so the next case starts from an empty registry.
        deleteRegistration();
    }
}

// A root file that is not XML is neither rewritten nor replaced. "Create" reports one error
// containing "is not a D-PDU root file", yet still writes the 05.00 key.
TEST_F(Registration, RootFileOfAnotherKindIsLeftAloneAndReported) {
    std::ofstream(pduRootFile()) << "not xml at all";
    createRegistration(kDeviceName, reporter());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Error");
    EXPECT_NE(messages_[0].text.find("is not a D-PDU root file"), std::string::npos) << messages_[0].text;
    EXPECT_TRUE(locateVersionKey(kVersion0500Area));
    std::ifstream in(pduRootFile());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not xml at all");
}

// The library in the "unterminated" folder returns version text with no terminator. The stored
// ProductVersion is exactly 79 'x' characters, and no message is shown.
TEST_F(Registration, VersionTextFillingTheWholeBufferIsReadNoFurther) {
    useSystemDirectory("unterminated");
    createRegistration(kDeviceName, reporter());
    EXPECT_TRUE(messages_.empty());
    const auto key = locateVersionKey(kVersion0404Area);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("ProductVersion"), std::optional<std::string>(std::string(79, 'x')));
}

// The cases share one machine in this order, so a word that is not a command leaves the previous
// case's state. That is why "open" and "creates" expect registration to remain. Words match in any
// letter case, but only whole words: "creates" is refused. Extra arguments after "DELETE" are
// ignored. Unknown or missing words give no exit code.
TEST_F(Registration, CommandWordsInAnyCase) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> exitCode;
        bool registeredAfter;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},       {{"Create"}, 0, true},
        {{"open"}, std::nullopt, true},  {{"creates"}, std::nullopt, true},
        {{"DELETE", "extra"}, 0, false}, {{"cReAtE"}, 0, true},
        {{"delete"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        EXPECT_EQ(runCommandWord(c.args, reporter()), c.exitCode);
        EXPECT_EQ(locateVersionKey(kVersion0404Area) != nullptr, c.registeredAfter);
        EXPECT_EQ(locateLegacyDeviceKey() != nullptr, c.registeredAfter);
    }
    // A failing "create" still ends with 0, its message reported.
    useSystemDirectory("missing");
    // "Create" returns 0 even when the version library is missing. The single message is its
    // error, because the earlier successful commands reported nothing.
    EXPECT_EQ(runCommandWord({"create"}, reporter()), 0);
    EXPECT_EQ(messages_.size(), 1u);
}

// With a device name given, "create" overwrites the legacy device of that name, Device2, with our
// name. It leaves Device1 as it was and adds no Device3.
TEST_F(Registration, CreateWithADeviceNameTakesOverThatLegacyDevice) {
    seedKey("Software\\PassThruSupport\\Vendor1", {{"Name", kLegacyVendorText}});
    seedKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device1", {{"Name", "Scope"}});
    seedKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device2", {{"Name", "Zelmo Old"}});
    EXPECT_EQ(runCommandWord({"create", "Zelmo Old"}, reporter()), 0);
    EXPECT_EQ(valuesOf("Software\\PassThruSupport\\Vendor1\\Devices\\Device1"), "Name=sz:Scope\n");
    const auto device = platform::openLocalMachineKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device2");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->readString("Name"), std::optional<std::string>(kDeviceName));
    EXPECT_FALSE(platform::openLocalMachineKey("Software\\PassThruSupport\\Vendor1\\Devices\\Device3"));
}

} // namespace
} // namespace hx::utility::test
