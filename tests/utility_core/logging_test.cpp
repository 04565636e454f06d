// Logging on and off from the Configuration window, and the value the Logging Configuration window
// composes, written to the three registrations.
#include <gtest/gtest.h>

#include "hx/utility/config_dlg.h"
#include "hx/utility/log_config.h"
#include "utility_fakes.h"

namespace hx::utility::test {
namespace {

using C = CConfigDlg;
using L = CLogConfig;

// Runs a Configuration window over the given registration keys and starting logging value. The
// window writes to the same journal as the device.
struct Config {
    explicit Config(uint32_t logging, RegistrationKeys keys, Language language = Language::English)
        : device(std::make_shared<FakeDevice>()), ui(device->journal),
          window(keys, logging, language, fakeLibrary(device), std::make_shared<FakeDevices>()) {}
    std::shared_ptr<FakeDevice> device;
    RecordingUi ui;
    CConfigDlg window;
};

// Each test writes the registration into the Sandbox, then opens the three keys. sandbox is
// declared first, so it is destroyed after the keys.
class Logging : public testing::Test {
protected:
    void SetUp() override {
        writeRegistration();
        k0404 = openKey(kKey0404);
        k0500 = openKey(kKey0500);
        legacy = openKey(kKeyLegacy);
    }
    // Raw pointers owned by the fixture, so a Config must not outlive the test.
    RegistrationKeys keys() const { return {k0404.get(), k0500.get(), legacy.get()}; }
    // Reads back "Logging" from the 04.04, 05.00 and legacy keys, in that order. A missing value
    // reads as nullopt.
    std::vector<std::optional<uint32_t>> written() const {
        return {dwordAt(kKey0404, "Logging"), dwordAt(kKey0500, "Logging"), dwordAt(kKeyLegacy, "Logging")};
    }
    using Values = std::vector<std::optional<uint32_t>>;

    Sandbox sandbox;
    std::unique_ptr<platform::RegistryKey> k0404, k0500, legacy;
};

TEST_F(Logging, TurningOnWritesFifteenToEveryKeyAndOffWritesZero) {
    Config c(0, keys());
    c.window.start(c.ui);
    EXPECT_FALSE(c.window.control(C::kLoggingOnBox)->checked);
    EXPECT_FALSE(c.window.control(C::kConfigureLog)->enabled);

    // Turning logging on writes 15 (the Error, Trace, Data and Firmware Error bits, as the bit
    // table below shows) to all three keys. It also enables the Configure Log button.
    c.window.click(c.ui, C::kLoggingOnBox);
    EXPECT_TRUE(c.window.control(C::kConfigureLog)->enabled);
    EXPECT_EQ(written(), (Values{15u, 15u, 15u}));
    c.window.click(c.ui, C::kLoggingOnBox);
    EXPECT_FALSE(c.window.control(C::kConfigureLog)->enabled);
    EXPECT_EQ(written(), (Values{0u, 0u, 0u}));
    EXPECT_EQ(c.window.logging(), 0u);
}

TEST_F(Logging, TurningOnDropsAnEarlierAppendBit) {
    // A nonzero start value, here Append plus Error, leaves the box checked at start.
    Config c(0x80000001, keys());
    c.window.start(c.ui);
    EXPECT_TRUE(c.window.control(C::kLoggingOnBox)->checked);
    EXPECT_TRUE(c.window.control(C::kConfigureLog)->enabled);
    c.window.click(c.ui, C::kLoggingOnBox); // off
    c.window.click(c.ui, C::kLoggingOnBox); // on
    // Turning off and on again writes 15, not 0x8000000F: the Append bit is not kept.
    EXPECT_EQ(written(), (Values{15u, 15u, 15u}));
}

TEST_F(Logging, AnAbsentKeyIsSkipped) {
    // A null key is passed over. The 05.00 key still holds the 0x1234 written directly, while the
    // other two get 15.
    Config c(0, {k0404.get(), nullptr, legacy.get()});
    openKey(kKey0500)->writeDword("Logging", 0x1234);
    c.window.start(c.ui);
    c.window.click(c.ui, C::kLoggingOnBox);
    EXPECT_EQ(written(), (Values{15u, 0x1234u, 15u}));
}

// The Logging Configuration window's clicks, then whether "Turn Logging ON" was checked, and what
// reaches the keys.
struct ComposeCase {
    const char* name;
    uint32_t before;
    std::vector<int> clicks; // in the Logging Configuration window, ending with OK or Cancel
    bool loggingOn;
    uint32_t written;
};
void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << c.name;
}

// Inherits the Logging fixture, so each parameter gets its own Sandbox and keys.
class ConfigureLog : public Logging, public testing::WithParamInterface<ComposeCase> {};

TEST_P(ConfigureLog, ComposesTheValueAndWritesItWhileLoggingIsOn) {
    const ComposeCase& p = GetParam();
    Config c(p.before, keys());
    c.window.start(c.ui);
    // Toggles only when needed. Turning logging on first writes 15, so a case that starts from 0
    // composes from 15.
    if (c.window.control(C::kLoggingOnBox)->checked != p.loggingOn)
        c.window.click(c.ui, C::kLoggingOnBox);
    // Must be set before the click that opens the Logging Configuration window. The script
    // performs the clicks inside that modal run.
    c.ui.scripts[kLogConfigDialogId] = [&](Dialog& d, Ui& ui) {
        for (int id : p.clicks)
            d.click(ui, id);
    };
    c.window.click(c.ui, C::kConfigureLog);
    EXPECT_EQ(written(), (Values{p.written, p.written, p.written}));
    EXPECT_EQ(c.window.logging(), p.written);
}

// Example: ErrorDataAppend starts at 15. Clearing Trace (2) and Firmware Error (8) leaves 5, and
// Append adds 0x80000000, giving 0x80000005. Cancel leaves 0x80000003 untouched. Overwrite turns
// 0x8000000F into 15. With logging off, every key and logging() end at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureLog,
    testing::Values(
        // From "on" (15): clear Trace and Firmware Error, choose Append.
        ComposeCase{
            "ErrorDataAppend", 0, {L::kTrace, L::kFirmwareError, L::kAppend, kDialogOk}, true, 0x80000005},
        ComposeCase{"LoggingOffWritesZero", 0, {L::kError, L::kAppend, kDialogOk}, false, 0},
        ComposeCase{
            "CancelKeepsTheValue", 0x80000003, {L::kData, L::kOverwrite, kDialogCancel}, true, 0x80000003},
        ComposeCase{"OverwriteClearsAppend", 0x8000000F, {L::kOverwrite, kDialogOk}, true, 15}),
    [](const testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

TEST(LogConfigWindow, ShowsTheValuesBitsAtStart) {
    struct Case {
        uint32_t value;
        bool error, trace, data, firmware, append;
    };
    // From these rows: 1 is Error, 2 Trace, 4 Data, 8 Firmware Error and 0x80000000 Append.
    // Overwrite is checked exactly when Append is not.
    for (const Case& c :
         {Case{0x80000005, true, false, true, false, true}, Case{0x0A, false, true, false, true, false},
          Case{0, false, false, false, false, false}}) {
        CLogConfig window(c.value, Language::English);
        RecordingUi ui(std::make_shared<Journal>());
        window.start(ui);
        SCOPED_TRACE(c.value);
        EXPECT_EQ(window.control(L::kError)->checked, c.error);
        EXPECT_EQ(window.control(L::kTrace)->checked, c.trace);
        EXPECT_EQ(window.control(L::kData)->checked, c.data);
        EXPECT_EQ(window.control(L::kFirmwareError)->checked, c.firmware);
        EXPECT_EQ(window.control(L::kAppend)->checked, c.append);
        EXPECT_EQ(window.control(L::kOverwrite)->checked, !c.append);
    }
}

TEST(LogConfigWindow, TextsFollowTheLanguage) {
    struct Case {
        uint32_t language;
        std::vector<std::string> texts; // caption, 1047, 1048, 1041, 1042, 1043, 1046, 1044, 1045, OK, Cancel
    };
    // Languages 1 to 5 each have their own texts; 6 shows the English set, the same as 1.
    const Case cases[] = {
        {1,
         {"Logging Configuration", "Logging Type", "Logging Method", "Error", "Trace", "Data",
          "Firmware Error", "Append Logs", "Overwrite Logs", "OK", "Cancel"}},
        {2,
         {"Configuration de la journalisation", "Type de journalisation", "Mode de journalisation", "Erreur",
          "Trace", "Données", "Erreur de firmware", "Ajouter les journaux", "Remplacer les journaux", "OK",
          "Annuler"}},
        {3,
         {"Protokollierungskonfiguration", "Protokollierungstyp", "Protokollierungsmethode", "Fehler",
          "Fehlerprotokollierung", "Daten", "Firmware-Fehler", "Protokolle anhängen",
          "Protokolle überschreiben", "OK", "Abbrechen"}},
        {4,
         {"Configuración de registro", "Tipo de registro", "Método de registro", "Error", "Rastreo", "Datos",
          "Error de firmware", "Adjuntar registros", "Sobrescribir registros", "Aceptar", "Cancelar"}},
        {5,
         {"Configurazione della Registrazione", "Tipologia di Registrazione", "Metodo di Registrazione",
          "Errore", "Traccia", "Dati", "Errore del Firmware", "Aggiungi Registri", "Sovrascrivi Registri",
          "OK", "Annulla"}},
        {6,
         {"Logging Configuration", "Logging Type", "Logging Method", "Error", "Trace", "Data",
          "Firmware Error", "Append Logs", "Overwrite Logs", "OK", "Cancel"}},
    };
    for (const Case& c : cases) {
        CLogConfig window(0, static_cast<Language>(c.language));
        std::vector<std::string> texts{window.caption()};
        // The ids follow the order of the texts comment in the Case struct.
        for (int id : {1047, 1048, 1041, 1042, 1043, 1046, 1044, 1045, kDialogOk, kDialogCancel})
            texts.push_back(window.control(id)->text);
        EXPECT_EQ(texts, c.texts) << "language " << c.language;
    }
}

TEST(ConfigurationWindow, OpensItsChildWindowsWithWhatTheyNeed) {
    auto device = std::make_shared<FakeDevice>();
    RecordingUi ui(device->journal);
    // No keys and German: the log window's caption must come out in German.
    CConfigDlg config({}, 15, Language::German, fakeLibrary(device), std::make_shared<FakeDevices>());
    config.start(ui);
    std::string logCaption;
    ui.scripts[kLogConfigDialogId] = [&](Dialog& d, Ui&) { logCaption = d.caption(); };
    std::string configured;
    // Dialog 139 is the one opened by the Bluetooth button. Its click on 1055 opens 140 from
    // inside it, which is why "modal 140" comes between 139 and 142.
    ui.scripts[139] = [&](Dialog& d, Ui& ui) {
        configured = d.control(1054)->text;
        d.click(ui, 1055); // discovery
    };
    for (int id : {C::kConfigureLog, C::kBluetooth, C::kSetting, C::kExit})
        config.click(ui, id);
    // One "modal" entry per dialog opened, in order: Configure Log, Bluetooth and its nested 140,
    // then Setting. Exit opens none.
    EXPECT_EQ(*device->journal, (Journal{"modal 134", "modal 139", "modal 140", "modal 142"}));
    EXPECT_EQ(logCaption, "Protokollierungskonfiguration");
    EXPECT_EQ(configured, "None") << "no version 04.04 key to read BTCommPort from";
    EXPECT_EQ(config.endCode(), kDialogCancel);
}

} // namespace
} // namespace hx::utility::test
