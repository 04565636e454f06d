// The main window: what it shows for a registration in each language, and the firmware query
// against a fake version 04.04 library.
#include <gtest/gtest.h>

#include "hx/utility/about_dlg.h"
#include "hx/utility/tolvar_config_dlg.h"
#include "utility_fakes.h"

namespace hx::utility::test {
namespace {

using M = CTolvarConfigDlg;

// The window is built from testContext with the given present devices. It shares the device's
// journal with ui.
struct MainWindow {
    explicit MainWindow(std::vector<platform::PresentDevice> devices = {})
        : device(std::make_shared<FakeDevice>()), window(testContext(device, std::move(devices))),
          ui(device->journal) {}
    // Returns a reference into the window's control, so it is valid only while m lives.
    const std::string& text(int id) const { return window.control(id)->text; }

    std::shared_ptr<FakeDevice> device;
    CTolvarConfigDlg window;
    RecordingUi ui;
};

struct LanguageCase {
    // Labels are listed in the order the test reads them.
    std::optional<uint32_t> value;   // the "Language" DWORD; nullopt: absent
    std::vector<std::string> labels; // vendor, name, config app, J2534, RP1210, product version, OK, firmware
    std::string aboutItem;
};
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << "language " << (c.value ? std::to_string(*c.value) : "absent");
}

// Each parameter gets its own Sandbox, so one case's "Language" value does not reach the next.
class MainWindowLanguage : public testing::TestWithParam<LanguageCase> {
protected:
    Sandbox sandbox;
};

TEST_P(MainWindowLanguage, LabelsButtonsAndAboutItemFollowTheLanguage) {
    writeRegistration();
    // Written before MainWindow is built. The nullopt case leaves "Language" unwritten.
    if (GetParam().value)
        openKey(kKey0404)->writeDword("Language", *GetParam().value);
    MainWindow m;
    m.window.start(m.ui);
    const std::vector<std::string> shown{
        m.text(M::kVendorLabel), m.text(M::kNameLabel),      m.text(M::kConfigApplicationLabel),
        m.text(M::kJ2534Label),  m.text(M::kRp1210Label),    m.text(M::kProductVersionLabel),
        m.text(M::kOk),          m.text(M::kFirmwareVersion)};
    EXPECT_EQ(shown, GetParam().labels);
    EXPECT_EQ(m.window.aboutMenuText(), GetParam().aboutItem);
    // The Configuration button's text is the same in every language.
    EXPECT_EQ(m.text(M::kConfiguration), "Configuration");
}

// The RP1210 label stays "RP1210APIVersion" in languages 2 to 5. Unknown value 9 keeps the
// resource texts, which differ from language 1's in spacing; an absent value shows language 1.
INSTANTIATE_TEST_SUITE_P(
    Languages, MainWindowLanguage,
    testing::Values(
        LanguageCase{1u,
                     {"Vendor", "Name", "Config Application", "J2534 API Version", "RP1210 API Version",
                      "Product Version", "OK", "Get Firmware Version"},
                     "&About"},
        LanguageCase{2u,
                     {"Vendeur", "Nom", "Application de config.", "Version du J2534 API", "RP1210APIVersion",
                      "Version du produit", "OK", "Obtenir la version du micrologiciel"},
                     "À propos de la configuration"},
        LanguageCase{3u,
                     {"Verkäufer", "Name", "Anwendung Config", "J2534APIVersion", "RP1210APIVersion",
                      "Produktversion", "OK", "Firmware Version erfragen"},
                     "Über Config"},
        LanguageCase{4u,
                     {"Proveedor", "Nombre", "Aplicación config.", "Versión de J2534 API", "RP1210APIVersion",
                      "Versión de producto", "Aceptar", "Obtener la versión de firmware"},
                     "Acerca de Config"},
        LanguageCase{5u,
                     {"Fornitore", "Nome", "Applicazione di config.", "Versione J2534 API",
                      "RP1210APIVersion", "Versione prodotto", "OK", "Ottenimento Versione Firmware"},
                     "Informazioni sulla configurazione"},
        // Absent: language 1.
        LanguageCase{std::nullopt,
                     {"Vendor", "Name", "Config Application", "J2534 API Version", "RP1210 API Version",
                      "Product Version", "OK", "Get Firmware Version"},
                     "&About"},
        // Unknown: the resource texts stay.
        LanguageCase{9u,
                     {"Vendor", "Name", "ConfigApplication", "J2534APIVersion", "RP1210APIVersion",
                      "ProductVersion", "OK", "Get Firmware Version"},
                     "&About"}));

class MainWindowStart : public testing::Test {
protected:
    Sandbox sandbox;
};

// A complete registration fills every field. The J2534 field lists three fixed versions whatever
// the key holds, RP1210 shows "N/A" and the firmware button is visible.
TEST_F(MainWindowStart, ShowsTheRegistrationWithFixedApiVersions) {
    writeRegistration();
    MainWindow m;
    m.window.start(m.ui);
    EXPECT_EQ(m.window.caption(), "KTA-Zelmo Utility");
    EXPECT_EQ(m.text(M::kVendor), "RI Divizezezuzi");
    EXPECT_EQ(m.text(M::kName), "KTA-Zelmo");
    EXPECT_EQ(m.text(M::kConfigApplication), "/opt/ktazelmo/KTAZelmoUtility");
    EXPECT_EQ(m.text(M::kProductVersion), "5.0.3");
    // The key holds APIVersion "04.04"; the field names every interface the stack offers.
    EXPECT_EQ(m.text(M::kJ2534), "03.05, 04.04, 05.00");
    EXPECT_EQ(m.text(M::kRp1210), "N/A");
    EXPECT_TRUE(m.window.control(M::kFirmwareVersion)->visible);
    // An empty face name means the product version keeps the default font. Compare the Arial
    // override for an incomplete install.
    EXPECT_TRUE(m.window.control(M::kProductVersion)->fontFace.empty());
}

TEST_F(MainWindowStart, AnIncompleteRegistrationShowsInvalidInstallAndHidesTheFirmwareQuery) {
    struct Case {
        bool with0404, with0500, withLegacy;
        std::string vendor;
    };
    // Each row lacks at least one key. The vendor shows only in rows that write the 04.04 key.
    for (const Case& c : {Case{false, false, false, ""}, Case{true, false, true, "RI Divizezezuzi"},
                          Case{true, true, false, "RI Divizezezuzi"}}) {
        // Declared inside the loop, so each case gets its own Sandbox, destroyed at the end of its
        // iteration.
        Sandbox inner;
        writeRegistration(c.with0404, c.with0500, c.withLegacy);
        MainWindow m;
        m.window.start(m.ui);
        SCOPED_TRACE(testing::Message() << c.with0404 << c.with0500 << c.withLegacy);
        EXPECT_EQ(m.text(M::kVendor), c.vendor);
        EXPECT_EQ(m.text(M::kConfigApplication), "NONE");
        EXPECT_EQ(m.text(M::kJ2534), "NONE");
        EXPECT_EQ(m.text(M::kProductVersion), "INVALID INSTALL");
        // These three fields are switched to Arial at height 10 whenever the install is
        // incomplete.
        for (int id : {M::kConfigApplication, M::kJ2534, M::kProductVersion}) {
            EXPECT_EQ(m.window.control(id)->fontFace, "Arial");
            EXPECT_EQ(m.window.control(id)->fontHeight, 10);
        }
        EXPECT_FALSE(m.window.control(M::kFirmwareVersion)->visible);
    }
}

TEST_F(MainWindowStart, WithoutRegistrationConfigurationOpensAndLoggingWritesNothing) {
    MainWindow m;
    m.window.start(m.ui);
    EXPECT_EQ(m.text(M::kName), "");
    // In dialog 141, control 1025 is the logging checkbox; the next test checks its state against
    // the stored value.
    m.ui.scripts[141] = [](Dialog& config, Ui& ui) { config.click(ui, 1025); };
    m.window.click(m.ui, M::kConfiguration);
    EXPECT_EQ(*m.device->journal, Journal{"modal 141"});
    // The click leaves logging() at 15, yet neither PassThruSupport key comes into existence.
    EXPECT_EQ(m.window.logging(), 15u);
    EXPECT_EQ(openKey("Software\\PassThruSupport.04.04"), nullptr);
    EXPECT_EQ(openKey("Software\\PassThruSupport"), nullptr);
}

TEST_F(MainWindowStart, ConfigurationReturnsTheLoggingValueAndAboutOpensFromTheSystemMenu) {
    writeRegistration();
    // The starting logging value comes from the 04.04 key's "Logging" DWORD.
    openKey(kKey0404)->writeDword("Logging", 0x80000003);
    MainWindow m;
    m.window.start(m.ui);
    EXPECT_EQ(m.window.logging(), 0x80000003u);
    m.ui.scripts[141] = [](Dialog& config, Ui& ui) {
        // A nonzero value starts the box checked, so this click turns logging off.
        EXPECT_TRUE(config.control(1025)->checked);
        config.click(ui, 1025);
    };
    m.window.click(m.ui, M::kConfiguration);
    EXPECT_EQ(m.window.logging(), 0u);
    // Turning off writes 0 to the key, and the main window's logging() follows the Configuration
    // window.
    EXPECT_EQ(dwordAt(kKey0404, "Logging"), 0u);

    m.ui.scripts[100] = [](Dialog& about, Ui& ui) {
        // The version line must follow immediately after the program name's line.
        EXPECT_EQ(about.control(kAboutLabelId)->text.find("\nVersion 2.13\n"),
                  std::string("KTAZelmoUtility").size());
        about.click(ui, kDialogOk);
    };
    // kAboutCommand opens the About dialog (resource 100) through the same click path as a button.
    m.window.click(m.ui, kAboutCommand);
    EXPECT_EQ(m.device->journal->back(), "modal 100");
    m.window.click(m.ui, M::kOk);
    EXPECT_EQ(m.window.endCode(), kDialogOk);
}

// The firmware query: the journal of library calls and message boxes per device behaviour.
struct FirmwareCase {
    const char* name;
    std::function<void(FakeDevice&)> arrange;
    uint32_t language;
    // Expected entries after kLoad, message boxes included.
    Journal calls; // after "load"
};
void PrintTo(const FirmwareCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kLoad = "load /sys32/hxKTAZelmo32.so";
// Shown when the library cannot be loaded or any needed entry point is missing, as the last cases
// of this suite show.
const char* const kDrivers =
    "1)    Make sure that drivers are installed properly\n2)    Make sure that device is connected";
const std::string kEnglishFailure = "Could not find KTA-Zelmo. Please power cycle the KTA-Zelmo and try "
                                    "again.\n\nPlease be sure:\n1) KTA-Zelmo "
                                    "is connected to your PC and is powered.\n2) The drivers are installed "
                                    "properly.\n3) No other programs that "
                                    "use ports are open.\n4) Libraries are installed properly.\n";
const std::string kFrenchFailure =
    "KTA-Zelmo introuvable. Redémarrez le KTA-Zelmo et essayez à nouveau.\n\nVérifiez que:\n1) Le KTA-Zelmo "
    "est "
    "connecté à votre PC et sous tension.\n2) Les pilotes sont correctement installés.\n3) Aucun autre "
    "programme "
    "utilisant le port n'est ouvert.\n4) Les bibliothèques sont correctement installées.\n";
// The buttons' state while a message shows.
const std::string kBusy = "[ok:off fw:off]";

class FirmwareQuery : public testing::TestWithParam<FirmwareCase> {
protected:
    Sandbox sandbox;
};

TEST_P(FirmwareQuery, CallsTheLibraryAndReports) {
    writeRegistration();
    // Every case writes a language, so 0 in UnknownLanguageFailure is a written value, not an
    // absent one.
    openKey(kKey0404)->writeDword("Language", GetParam().language);
    MainWindow m;
    // Device behaviour is arranged before the window starts and before the click.
    GetParam().arrange(*m.device);
    m.window.start(m.ui);
    m.ui.snapshot = [&] {
        return std::string("[ok:") + (m.window.control(M::kOk)->enabled ? "on" : "off") +
               " fw:" + (m.window.control(M::kFirmwareVersion)->enabled ? "on" : "off") + "]";
    };
    m.window.click(m.ui, M::kFirmwareVersion);

    // kLoad always comes first, even when the load fails.
    Journal expected{kLoad};
    expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
    EXPECT_EQ(*m.device->journal, expected);
    EXPECT_EQ(m.device->loaded, 0);
    EXPECT_TRUE(m.window.control(M::kOk)->enabled);
    // Both buttons are enabled again after the click returns, whatever the outcome.
    EXPECT_TRUE(m.window.control(M::kFirmwareVersion)->enabled);
}

std::function<void(FakeDevice&)> failing(std::string call) {
    // 0x08 is set for the exact journal text of the call, so only that call fails.
    return [call](FakeDevice& d) { d.status[call] = 0x08; };
}
std::function<void(FakeDevice&)> missing(EntryPoint entry) {
    return [entry](FakeDevice& d) { d.missing.insert(entry); };
}

// The reads run in this order: open, firmware version, then bootloader version.
const Journal kReads{"PassThruOpen", "PassThruReadVersion(7)", "PassThruReadBLVersion(7)"};
Journal readsThen(std::initializer_list<std::string> rest) {
    Journal j = kReads;
    j.insert(j.end(), rest);
    return j;
}

// A failed or empty hardware read still reports success, with "Not Available". A firmware or
// bootloader read failure reports an error, then closes and unloads. A failed open skips the reads
// and the close. A missing entry point shows kDrivers before PassThruOpen is called, then unloads.
// An unloadable library shows it with no unload.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareQuery,
    testing::Values(
        FirmwareCase{
            "Success", [](FakeDevice&) {}, 1,
            readsThen({"PassThruReadHWVersion(7)",
                       boxEntry("KTA-Zelmo",
                                "KTA-Zelmo detected successfully! Firmware version FW 2.4.1, Bootloader "
                                "version BL 1.07, Hardware version HW C") +
                           " " + kBusy,
                       "PassThruClose(7)", "unload"})},
        FirmwareCase{
            "FrenchSuccess", [](FakeDevice&) {}, 2,
            readsThen({"PassThruReadHWVersion(7)",
                       boxEntry("KTA-Zelmo", "KTA-Zelmo détecté! Micrologiciel version FW 2.4.1, Chargeur "
                                             "de démarrage version BL 1.07, Matérielle version HW C") +
                           " " + kBusy,
                       "PassThruClose(7)", "unload"})},
        FirmwareCase{
            "HardwareReadFails", failing("PassThruReadHWVersion(7)"), 3,
            readsThen({"PassThruReadHWVersion(7)",
                       boxEntry("KTA-Zelmo", "KTA-Zelmo erfolgreich erfasst! Firmware version FW 2.4.1, "
                                             "Bootloader version BL 1.07, Hardware version Not Available") +
                           " " + kBusy,
                       "PassThruClose(7)", "unload"})},
        FirmwareCase{
            "HardwareTextEmpty", [](FakeDevice& d) { d.hardware.clear(); }, 1,
            readsThen({"PassThruReadHWVersion(7)",
                       boxEntry("KTA-Zelmo", "KTA-Zelmo detected successfully! Firmware version FW 2.4.1, "
                                             "Bootloader version BL 1.07, Hardware version Not Available") +
                           " " + kBusy,
                       "PassThruClose(7)", "unload"})},
        FirmwareCase{"FirmwareReadFailsInFrench", failing("PassThruReadVersion(7)"), 2,
                     Journal{"PassThruOpen", "PassThruReadVersion(7)",
                             boxEntry("Erreur", kFrenchFailure, true) + " " + kBusy, "PassThruClose(7)",
                             "unload"}},
        FirmwareCase{"BootloaderReadFails", failing("PassThruReadBLVersion(7)"), 1,
                     readsThen({boxEntry("Error", kEnglishFailure, true) + " " + kBusy, "PassThruClose(7)",
                                "unload"})},
        // An unknown language reports in English.
        FirmwareCase{"UnknownLanguageFailure", failing("PassThruReadBLVersion(7)"), 0,
                     readsThen({boxEntry("Error", kEnglishFailure, true) + " " + kBusy, "PassThruClose(7)",
                                "unload"})},
        // A device that did not open is neither read nor closed.
        FirmwareCase{
            "OpenFails", failing("PassThruOpen"), 1,
            Journal{"PassThruOpen", boxEntry("Error", kEnglishFailure, true) + " " + kBusy, "unload"}},
        FirmwareCase{"LibraryMissing", [](FakeDevice& d) { d.loads = false; }, 1,
                     Journal{boxEntry("Error", kDrivers, false, false) + " " + kBusy}},
        // Every entry point the query needs resolves before the first call.
        FirmwareCase{"OpenMissing", missing(EntryPoint::Open), 1,
                     Journal{boxEntry("Error", kDrivers, false, false) + " " + kBusy, "unload"}},
        FirmwareCase{"ReadVersionMissing", missing(EntryPoint::ReadVersion), 1,
                     Journal{boxEntry("Error", kDrivers, false, false) + " " + kBusy, "unload"}},
        FirmwareCase{"ReadBLVersionMissing", missing(EntryPoint::ReadBLVersion), 1,
                     Journal{boxEntry("Error", kDrivers, false, false) + " " + kBusy, "unload"}},
        FirmwareCase{"ReadHWVersionMissing", missing(EntryPoint::ReadHWVersion), 1,
                     Journal{boxEntry("Error", kDrivers, false, false) + " " + kBusy, "unload"}},
        FirmwareCase{"CloseMissing", missing(EntryPoint::Close), 1,
                     Journal{boxEntry("Error", kDrivers, false, false) + " " + kBusy, "unload"}}),
    [](const testing::TestParamInfo<FirmwareCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hx::utility::test
