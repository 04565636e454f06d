#pragma once
// The languages of the utility's windows and the texts that follow them. The value comes from the
// version 04.04 registration's "Language" DWORD and may hold anything; only 1 to 5 name a language.
#include <cstdint>
#include <optional>
#include <string_view>

namespace hx::utility {

enum class Language : uint32_t { English = 1, French, German, Spanish, Italian };

inline constexpr Language kAllLanguages[] = {Language::English, Language::French, Language::German,
                                             Language::Spanish, Language::Italian};

// True for 1 to 5.
bool isKnownLanguage(Language language);

// Labels and buttons of the main window.
struct MainWindowTexts {
    std::string_view vendor;
    std::string_view name;
    std::string_view configApplication;
    std::string_view productVersion;
    std::string_view j2534ApiVersion;
    std::string_view rp1210ApiVersion;
    std::string_view ok;
    std::string_view firmwareVersion;
};
// nullopt for an unknown language: the window keeps its resource texts.
std::optional<MainWindowTexts> mainWindowTexts(Language language);
// The system menu's About item; the resource text "&About" for an unknown language.
std::string_view aboutMenuText(Language language);

struct LogConfigTexts {
    std::string_view caption;
    std::string_view loggingType;
    std::string_view loggingMethod;
    std::string_view error;
    std::string_view trace;
    std::string_view data;
    std::string_view firmwareError;
    std::string_view appendLogs;
    std::string_view overwriteLogs;
    std::string_view ok;
    std::string_view cancel;
};
// English (the resource texts) for an unknown language.
const LogConfigTexts& logConfigTexts(Language language);

// The firmware-version query's messages: printf-style formats with "%s" places. English for an
// unknown language.
struct FirmwareTexts {
    std::string_view success; // device name, firmware, bootloader, hardware version
    std::string_view failure; // device name three times
    std::string_view failureCaption;
};
const FirmwareTexts& firmwareTexts(Language language);

} // namespace hx::utility
