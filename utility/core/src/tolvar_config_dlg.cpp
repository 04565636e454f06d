/*
 * The utility's main window shows the version 04.04 registration values, opens the configuration
 * and about dialogs, and queries the device's firmware versions. start finds the registry keys
 * through the context's callbacks and keeps them for keys(). keys() passes them to the
 * configuration dialog, together with the logging and language values read at start. The install
 * counts as complete only when the 04.04, 05.00 and legacy keys all exist; otherwise the window
 * marks it invalid and hides the firmware button. Each firmware query loads the 04.04 library
 * afresh and releases it before returning.
 */
#include "hx/utility/tolvar_config_dlg.h"

#include "hx/utility/about_dlg.h"
#include "hx/utility/config_dlg.h"
#include "hx/utility/registration.h"
#include "messages.h"

namespace hx::utility {
namespace {

// Shown as the J2534 version whenever the 04.04 key exists, whatever the registry holds.
constexpr const char* kApiVersions = "03.05, 04.04, 05.00";
constexpr const char* kNotAvailable = "Not Available";

} // namespace

CTolvarConfigDlg::CTolvarConfigDlg(UtilityContext context) : context_(std::move(context)) {
    add({.id = kVendorLabel, .kind = ControlKind::Label, .text = "Vendor"});
    add({.id = kVendor, .kind = ControlKind::Edit});
    add({.id = kNameLabel, .kind = ControlKind::Label, .text = "Name"});
    add({.id = kName, .kind = ControlKind::Edit});
    add({.id = kConfigApplicationLabel, .kind = ControlKind::Label, .text = "ConfigApplication"});
    add({.id = kConfigApplication, .kind = ControlKind::Edit});
    add({.id = kJ2534Label, .kind = ControlKind::Label, .text = "J2534APIVersion"});
    add({.id = kJ2534, .kind = ControlKind::Edit});
    add({.id = kRp1210Label, .kind = ControlKind::Label, .text = "RP1210APIVersion"});
    add({.id = kRp1210, .kind = ControlKind::Edit});
    add({.id = kProductVersionLabel, .kind = ControlKind::Label, .text = "ProductVersion"});
    add({.id = kProductVersion, .kind = ControlKind::Edit});
    add({.id = kFirmwareVersion, .kind = ControlKind::Button, .text = "Get Firmware Version"});
    add({.id = kOk, .kind = ControlKind::Button, .text = "OK"});
    add({.id = kConfiguration, .kind = ControlKind::Button, .text = "Configuration"});
}

CTolvarConfigDlg::~CTolvarConfigDlg() = default;

std::string CTolvarConfigDlg::caption() const {
    return "KTA-Zelmo Utility";
}

std::string CTolvarConfigDlg::aboutMenuText() const {
    return std::string(hx::utility::aboutMenuText(language_));
}

// Raw pointers into keys this dialog owns. They stay valid only while the dialog lives and until
// start replaces the keys.
RegistrationKeys CTolvarConfigDlg::keys() const {
    return {version0404_.get(), version0500_.get(), legacy_.get()};
}

void CTolvarConfigDlg::start(Ui&) {
    // Without the 04.04 key nothing else is looked up, so the 05.00 and legacy keys stay null and
    // the install shows as incomplete.
    if (context_.locateVersionKey)
        version0404_ = context_.locateVersionKey(kVersion0404Area);
    if (version0404_) {
        const auto text = [&](const char* name) { return version0404_->readString(name).value_or(""); };
        at(kVendor).text = text("Vendor");
        at(kName).text = text("Name");
        at(kConfigApplication).text = text("ConfigApplication");
        at(kProductVersion).text = text("ProductVersion");
        logging_ = version0404_->readDword("Logging").value_or(0);
        // A missing Language value counts as 1.
        language_ = static_cast<Language>(version0404_->readDword("Language").value_or(1));
        at(kJ2534).text = kApiVersions;
        at(kRp1210).text = "N/A";
        if (context_.locateLegacyDeviceKey)
            legacy_ = context_.locateLegacyDeviceKey();
        if (context_.locateVersionKey)
            version0500_ = context_.locateVersionKey(kVersion0500Area);
    }

    // On an incomplete install the three fields get placeholder text in Arial at height 10.
    const bool complete = version0404_ && version0500_ && legacy_;
    if (!complete) {
        at(kConfigApplication).text = "NONE";
        at(kJ2534).text = "NONE";
        at(kProductVersion).text = "INVALID INSTALL";
        for (int id : {kConfigApplication, kJ2534, kProductVersion}) {
            at(id).fontFace = "Arial";
            at(id).fontHeight = 10;
        }
    }
    at(kFirmwareVersion).visible = complete;
    // Runs last so the labels follow the language read above. When no texts exist for that
    // language, the constructor's labels stay.
    applyLanguage();
}

void CTolvarConfigDlg::applyLanguage() {
    const auto texts = mainWindowTexts(language_);
    if (!texts)
        return;
    at(kVendorLabel).text = texts->vendor;
    at(kNameLabel).text = texts->name;
    at(kConfigApplicationLabel).text = texts->configApplication;
    at(kProductVersionLabel).text = texts->productVersion;
    at(kJ2534Label).text = texts->j2534ApiVersion;
    at(kRp1210Label).text = texts->rp1210ApiVersion;
    at(kOk).text = texts->ok;
    at(kFirmwareVersion).text = texts->firmwareVersion;
}

void CTolvarConfigDlg::click(Ui& ui, int controlId) {
    switch (controlId) {
    case kAboutCommand: {
        CAboutDlg about;
        ui.runModal(about);
        break;
    }
    case kOk:
        end(kDialogOk);
        break;
    case kConfiguration: {
        // The configuration dialog may change logging, so it is read back after the dialog closes;
        // the language is passed in but not read back.
        CConfigDlg config(keys(), logging_, language_, context_.library, context_.devices);
        ui.runModal(config);
        logging_ = config.logging();
        break;
    }
    case kFirmwareVersion:
        // Ignores a click that arrives while the button is hidden or while a running query has
        // disabled it.
        if (at(kFirmwareVersion).visible && at(kFirmwareVersion).enabled)
            queryFirmwareVersion(ui);
        break;
    default:
        break;
    }
}

void CTolvarConfigDlg::queryFirmwareVersion(Ui& ui) {
    // Both buttons stay disabled for the whole query and are enabled again at the end, on every
    // path.
    at(kOk).enabled = false;
    at(kFirmwareVersion).enabled = false;

    auto library = context_.library.loader ? context_.library.loader->load(context_.library.path) : nullptr;
    // Every entry point the query calls resolves before any is called.
    bool resolved = library != nullptr;
    // The && stops at the first failure, so once one entry point is missing the later ones are not
    // looked up.
    for (EntryPoint entry : {EntryPoint::Open, EntryPoint::ReadVersion, EntryPoint::ReadBLVersion,
                             EntryPoint::ReadHWVersion, EntryPoint::Close})
        resolved = resolved && library->resolve(entry);

    if (!resolved) {
        ui.showMessage({detail::kDriversAndConnected, detail::kErrorCaption, MessageBox::Icon::None, false});
    } else {
        const FirmwareTexts& texts = firmwareTexts(language_);
        // Every placeholder in the failure text takes the device name.
        const MessageBox failure{detail::formatText(texts.failure, {kDeviceName, kDeviceName, kDeviceName}),
                                 std::string(texts.failureCaption), MessageBox::Icon::Error, true};
        uint32_t deviceId = 0;
        if (library->open(deviceId) != 0) {
            // Nothing opened: nothing to read and nothing to close.
            ui.showMessage(failure);
        } else {
            std::string firmware, libraryVersion, api, bootloader, hardware;
            uint32_t status = library->readVersion(deviceId, firmware, libraryVersion, api);
            // The bootloader version is read only after the version call succeeds; a failure of
            // either shows the failure message.
            if (status == 0)
                status = library->readBootloaderVersion(deviceId, bootloader);
            if (status != 0) {
                ui.showMessage(failure);
            } else {
                // The hardware version is optional: a failed call or an empty text shows Not
                // Available instead of the failure message.
                if (library->readHardwareVersion(deviceId, hardware) != 0 || hardware.empty())
                    hardware = kNotAvailable;
                ui.showMessage(
                    {detail::formatText(texts.success, {kDeviceName, firmware, bootloader, hardware}),
                     kDeviceName, MessageBox::Icon::None, true});
            }
            // Once open has succeeded, the device is closed on both outcomes.
            library->close(deviceId);
        }
    }

    at(kOk).enabled = true;
    at(kFirmwareVersion).enabled = true;
    // Unloads the library here, so no module stays loaded between queries.
    library.reset();
}

} // namespace hx::utility
