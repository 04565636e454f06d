#pragma once
// The main window (dialog 102): the device's registration, the firmware-version query, and the way
// to the Configuration window. Its system menu carries an About item (command 16).
#include <cstdint>
#include <memory>
#include <string>

#include "hx/platform/registry.h"
#include "hx/utility/dialog.h"
#include "hx/utility/language.h"
#include "hx/utility/utility_context.h"

namespace hx::utility {

inline constexpr int kMainDialogId = 102;
inline constexpr int kAboutCommand = 16;

class CTolvarConfigDlg : public Dialog {
public:
    enum : int {
        kVendorLabel = 1000,
        kNameLabel = 1001,
        kConfigApplicationLabel = 1003,
        kJ2534Label = 1005,
        kRp1210Label = 1007,
        kVendor = 1009,
        kName = 1010,
        kConfigApplication = 1012,
        kJ2534 = 1014,
        kRp1210 = 1015,
        kProductVersionLabel = 1018,
        kFirmwareVersion = 1021,
        kProductVersion = 1022,
        kOk = 1024,
        kConfiguration = 1028,
    };
    explicit CTolvarConfigDlg(UtilityContext context);
    ~CTolvarConfigDlg() override;
    int resourceId() const override { return kMainDialogId; }
    std::string caption() const override;
    void start(Ui& ui) override;
    // Also takes kAboutCommand, the system menu's About item.
    void click(Ui& ui, int controlId) override;

    // The system menu's About item in the window's language (valid after start).
    std::string aboutMenuText() const;
    uint32_t logging() const { return logging_; }
    Language language() const { return language_; }

private:
    void applyLanguage();
    void queryFirmwareVersion(Ui& ui);
    RegistrationKeys keys() const;

    UtilityContext context_;
    std::unique_ptr<platform::RegistryKey> version0404_;
    std::unique_ptr<platform::RegistryKey> version0500_;
    std::unique_ptr<platform::RegistryKey> legacy_;
    uint32_t logging_ = 0;
    Language language_ = Language::English;
};

} // namespace hx::utility
