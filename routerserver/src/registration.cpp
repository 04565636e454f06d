#include "registration.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace hx::routerserver {

namespace {

constexpr std::string_view kClassId = "{72985842-BED4-44B8-A3B0-256B091D7FBA}";
constexpr std::string_view kInterfaceId = "{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}";
constexpr std::string_view kTypeLibraryId = "{E87FCCBE-FF31-413C-AD97-D103998C2A58}";
constexpr std::string_view kAppId = "{998FB30C-F5AE-41b8-B7C9-A8D1CA5E0010}";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

std::optional<Switch> parseRegistrationSwitch(std::string_view argument) {
    while (!argument.empty() && (argument.front() == '/' || argument.front() == '-'))
        argument.remove_prefix(1);
    const auto word = lower(argument);
    if (word == "regserver")
        return Switch::RegServer;
    if (word == "unregserver")
        return Switch::UnregServer;
    if (word == "regserverperuser")
        return Switch::RegServerPerUser;
    if (word == "unregserverperuser")
        return Switch::UnregServerPerUser;
    return std::nullopt;
}

void describeRegistration(Switch which, std::string_view serverPath, std::ostream& out) {
    const bool perUser = which == Switch::RegServerPerUser || which == Switch::UnregServerPerUser;
    const bool removing = which == Switch::UnregServer || which == Switch::UnregServerPerUser;
    const std::string_view root = perUser ? "HKCU\\Software\\Classes" : "HKCR";
    out << (removing ? "A Windows build would remove" : "A Windows build would register")
        << " (nothing is changed here):\n"
        << "  " << root << "\\AppID\\" << kAppId << " = \"HX_RouterServer\", RunAs = \"Interactive User\"\n"
        << "  " << root << "\\AppID\\HX_RouterServer.EXE: AppID = " << kAppId << "\n"
        << "  " << root << "\\CLSID\\" << kClassId << " = \"HX_RouterManager Class\"\n"
        << "    LocalServer32 = " << serverPath << "\n"
        << "    ProgID = HX_RouterServer.HX_RouterManager.1\n"
        << "    VersionIndependentProgID = HX_RouterServer.HX_RouterManager\n"
        << "  " << root << "\\HX_RouterServer.HX_RouterManager (CurVer HX_RouterServer.HX_RouterManager.1)\n"
        << "  " << root << "\\Interface\\" << kInterfaceId << " = IHX_RouterManager\n"
        << "  " << root << "\\TypeLib\\" << kTypeLibraryId << " = \"HX_RouterServer 1.0 Type Library\"\n"
        << "On this platform the library activates the server through its control socket; no registration is "
           "needed.\n";
}

} // namespace hx::routerserver
