// "create", "delete" and the command words that ask for them.
#include "hx/utility/registration.h"

#include <algorithm>
#include <cctype>

#include "hx/platform/module.h"
#include "hx/platform/registry.h"
#include "hx/platform/system.h"
#include "hx/utility/registration_values.h"
#include "legacy_registration.h"
#include "linux_conventions.h"
#include "registry_tree.h"
#include "version_registration.h"

namespace hx::utility {

namespace {

// A null reporter is allowed; the message is then dropped.
void tell(const MessageReporter& report, std::string text) {
    if (report)
        report(MessageBox{std::move(text), "Error", MessageBox::Icon::Error, false});
}

// Compares whole words without regard to case: "CREATE" matches "create", but "creates" does not.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::filesystem::path systemDirectory() {
    // An empty HX_SYSTEM_DIR counts as unset. A relative value is made absolute against the
    // current directory; if that fails, the value is used as given.
    if (auto dir = platform::environmentValue("HX_SYSTEM_DIR"); dir && !dir->empty()) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(*dir, error);
        return error ? std::filesystem::path(*dir) : absolute;
    }
    return platform::executablePath().parent_path();
}

std::filesystem::path passThru0404LibraryPath() {
    return systemDirectory() / platform::sharedLibraryFileName("hxKTAZelmo32");
}

void createRegistration(std::string_view legacyDeviceName, const MessageReporter& report) {
    const auto settings = SettingsFile::read();
    const auto systemDir = systemDirectory();

    // Removing first also clears a registration made under the other vendor text before the fresh
    // one is written.
    detail::removeLegacyRegistration();
    detail::writeLegacyRegistration(legacyDeviceName, settings, systemDir);

    // The legacy registration is already written when this check fails; only the 04.04 and 05.00
    // registrations and the Linux files wait for a readable version.
    const auto version = readVersionText(systemDir / platform::sharedLibraryFileName("hxKTAZelmo32"));
    switch (version.result) {
    case VersionText::Result::Ok:
        break;
    case VersionText::Result::NotLoaded:
    case VersionText::Result::NoEntryPoint:
        return tell(report, "Driver not installed properly");
    case VersionText::Result::TooSmall:
        return tell(report, "strVersion too small");
    }
    detail::writeVersionRegistrations(settings.versionValues(version.text), systemDir);

    // The Linux files name the same libraries, so they follow the registry only when it was written.
    std::string error;
    if (!detail::writeLinuxConventions(systemDir, &error))
        tell(report, error);
}

void deleteRegistration() {
    // Each removal runs whatever the outcome of the ones before it.
    detail::removeVersionRegistration(kVersion0404Area);
    detail::removeVersionRegistration(kVersion0500Area);
    detail::removeLegacyRegistration();
    detail::removeLinuxConventions(systemDirectory());
    // "create" made HKLM\Software in a registry that had none; an empty one goes too.
    if (auto root = platform::openLocalMachineKey("", true))
        detail::deleteIfEmpty(*root, "Software");
}

std::optional<int> runCommandWord(const std::vector<std::string>& args, const MessageReporter& report) {
    if (args.empty())
        return std::nullopt;
    if (sameWord(args[0], "create")) {
        // A second argument, when present, names the legacy device; otherwise the device name is
        // used. Any further arguments are ignored.
        createRegistration(args.size() > 1 ? std::string_view(args[1]) : std::string_view(kDeviceName),
                           report);
        // Always exit code 0: failures reach the user only through the reporter.
        return 0;
    }
    if (sameWord(args[0], "delete")) {
        deleteRegistration();
        return 0;
    }
    // Any other first word, like an empty argument list, asks for the main window.
    return std::nullopt;
}

} // namespace hx::utility
