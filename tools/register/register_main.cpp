// hx-register: registers the version 05.00 pass-thru library in the registry stand-in, or removes
// the registration. See usage() for the options.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hx/platform/module.h"
#include "hx/platform/registry.h"
#include "passthru0404_registration.h"
#include "passthru_json.h"
#include "pdu_root.h"
#include "registration.h"

namespace {

void usage() {
    std::fputs(
        "usage: hx-register [options]\n"
        "  --library PATH       library file to register (default: hxKTAZelmo050032 beside this program)\n"
        "  --log-dir DIR        folder of the debug log (LoggingDirectory; default /var/log/ktazelmo)\n"
        "  --logging MASK       debug log level mask (Logging; 0 off, 1 errors, 7 all; 0x80000000 appends)\n"
        "  --size-kb N          debug log size limit in KB (LoggingSizeMaxKB; 0 keeps everything)\n"
        "  --can-baud N         default CAN data rate (CANDefaultBaudRate)\n"
        "  --subkey NAME        subkey below Software\\PassThruSupport.05.00 (default KTA-Zelmo)\n"
        "  --wow64              write below Software\\WOW6432Node instead\n"
        "  --string NAME=TEXT   set (or override) a string value\n"
        "  --dword NAME=N       set (or override) a DWORD value\n"
        "  --omit NAME          leave a value out (and remove it from an existing key)\n"
        "  --remove             remove the subkey instead of writing it\n"
        "  --library0404 PATH   the version 04.04 library for ~/.passthru/hxKTAZelmo32.json\n"
        "                       (default: hxKTAZelmo32 beside this program)\n"
        "  --json-dir DIR       folder of that file (default $HX_PASSTHRU_JSON_DIR, else ~/.passthru;\n"
        "                       not written for a registry below $HX_REGISTRY_ROOT without one of them)\n"
        "  --pdu-library PATH   D-PDU library named in the root file (default: HX_DPDU beside this program)\n"
        "  --pdu-dir DIR        folder of the D-PDU root and module description files\n"
        "                       (default $HX_DPDU_ROOT_DIR, else dpdu/ in $HX_PROFILE_DIR or /etc/ktazelmo)\n"
        "  --no-pdu             leave the D-PDU files alone\n"
        "The registry root is $HX_REGISTRY_ROOT (default /var/lib/ktazelmo/registry).\n",
        stderr);
}

bool parseNumber(std::string_view text, uint32_t& out) {
    const std::string s(text);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || end == nullptr || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool splitAssignment(std::string_view text, std::string& name, std::string& value) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    name = std::string(text.substr(0, eq));
    value = std::string(text.substr(eq + 1));
    return true;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

int fail(const std::string& message) {
    std::fprintf(stderr, "hx-register: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string library = (hx::platform::executablePath().parent_path() /
                           hx::platform::sharedLibraryFileName("hxKTAZelmo050032"))
                              .string();
    std::string logDir = "/var/log/ktazelmo";
    uint32_t logging = 0;
    std::vector<std::pair<std::string, std::variant<std::string, uint32_t>>> overrides;
    std::vector<std::string> omitted;
    std::string subkey = "KTA-Zelmo";
    bool wow64 = false;
    bool remove = false;
    std::string library0404 =
        (hx::platform::executablePath().parent_path() / hx::platform::sharedLibraryFileName("hxKTAZelmo32"))
            .string();
    std::string jsonDir;
    hx::tools::PduDiscovery pdu{hx::platform::executablePath().parent_path() /
                                    hx::platform::sharedLibraryFileName("HX_DPDU"),
                                hx::tools::defaultPduDirectory()};
    bool withPdu = true;

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg == "--wow64") {
            wow64 = true;
        } else if (arg == "--remove") {
            remove = true;
        } else if (arg == "--library0404" || arg == "--json-dir") {
            const auto value = next();
            if (!value)
                return fail(std::string(arg) + " needs a value");
            const std::string path = std::filesystem::absolute(std::filesystem::path(*value)).string();
            (arg == "--json-dir" ? jsonDir : library0404) = path;
        } else if (arg == "--no-pdu") {
            withPdu = false;
        } else if (arg == "--pdu-library" || arg == "--pdu-dir") {
            const auto value = next();
            if (!value)
                return fail(std::string(arg) + " needs a value");
            (arg == "--pdu-library" ? pdu.library : pdu.directory) = std::filesystem::absolute(*value);
        } else if (arg == "--library" || arg == "--log-dir" || arg == "--subkey" || arg == "--omit") {
            const auto value = next();
            if (!value)
                return fail(std::string(arg) + " needs a value");
            if (arg == "--library")
                library = std::filesystem::absolute(std::filesystem::path(*value)).string();
            else if (arg == "--log-dir")
                logDir = std::filesystem::absolute(std::filesystem::path(*value)).string();
            else if (arg == "--subkey")
                subkey = *value;
            else
                omitted.emplace_back(*value);
        } else if (arg == "--logging" || arg == "--size-kb" || arg == "--can-baud") {
            const auto value = next();
            uint32_t number = 0;
            if (!value || !parseNumber(*value, number))
                return fail(std::string(arg) + " needs a number");
            if (arg == "--logging")
                logging = number;
            else
                overrides.emplace_back(arg == "--size-kb" ? "LoggingSizeMaxKB" : "CANDefaultBaudRate",
                                       number);
        } else if (arg == "--string" || arg == "--dword") {
            const auto value = next();
            std::string name, text;
            if (!value || !splitAssignment(*value, name, text))
                return fail(std::string(arg) + " needs NAME=VALUE");
            if (arg == "--string") {
                overrides.emplace_back(name, text);
            } else {
                uint32_t number = 0;
                if (!parseNumber(text, number))
                    return fail("--dword " + name + " needs a number");
                overrides.emplace_back(name, number);
            }
        } else {
            usage();
            return fail("unknown option " + std::string(arg));
        }
    }

    const std::filesystem::path jsonFolder = hx::tools::passthruJsonFolderFor(jsonDir);
    const std::filesystem::path jsonFile =
        jsonFolder.empty() ? std::filesystem::path() : jsonFolder / hx::tools::kPassThru0404JsonFile;
    if (remove) {
        if (!jsonFile.empty() && hx::tools::removePassThruJson(jsonFile))
            std::printf("removed %s\n", jsonFile.string().c_str());
        if (withPdu) {
            std::string error;
            if (hx::tools::removePduDiscovery(pdu, &error))
                std::printf("removed the D-PDU entry of %s\n", pdu.rootFile().c_str());
            else if (!error.empty())
                return fail(error);
        }
        if (hx::tools::removeRegistration0404(subkey, wow64))
            std::printf("removed HKLM\\%s\\%s\n", hx::tools::registration0404AreaPath(wow64).c_str(),
                        subkey.c_str());
        if (!hx::tools::removeRegistration(subkey, wow64))
            return fail("no registration HKLM\\" + hx::tools::registrationAreaPath(wow64) + "\\" + subkey);
        std::printf("removed HKLM\\%s\\%s\n", hx::tools::registrationAreaPath(wow64).c_str(), subkey.c_str());
        return 0;
    }

    auto registration = hx::tools::defaultRegistration(library, logDir, logging);
    registration.subkey = subkey;
    registration.wow64 = wow64;
    for (auto& [name, value] : overrides) {
        registration.values[name] = value;
        registration.overrides[name] = value;
    }
    // Registry names match whatever their case, so an omitted name drops every spelling of it.
    for (const auto& name : omitted) {
        std::erase_if(registration.values, [&](const auto& entry) { return sameName(entry.first, name); });
        std::erase_if(registration.overrides, [&](const auto& entry) { return sameName(entry.first, name); });
        registration.omitted.insert(name);
    }

    std::string error;
    if (!hx::tools::writeRegistration(registration, &error))
        return fail(error);
    if (!hx::tools::writeRegistration0404(registration, library0404, &error))
        return fail(error);
    if (!jsonFile.empty()) {
        if (!hx::tools::writePassThruJson(jsonFile, hx::tools::passthru0404Json(library0404), &error))
            return fail(error);
        std::printf("registered %s for Linux J2534 applications\n", jsonFile.string().c_str());
    }
    if (withPdu) {
        if (!hx::tools::writePduDiscovery(pdu, &error))
            return fail(error);
        std::printf("D-PDU root file %s (HKLM\\%s \"Root File\"), module description %s\n",
                    pdu.rootFile().c_str(), hx::tools::kPduRegistryKey, pdu.moduleDescriptionFile().c_str());
    }
    std::printf("registered HKLM\\%s\\%s in %s\n", hx::tools::registrationAreaPath(wow64).c_str(),
                subkey.c_str(), hx::platform::registryRoot().string().c_str());
    for (const auto& [name, value] : registration.values) {
        if (std::holds_alternative<std::string>(value))
            std::printf("  %-20s %s\n", name.c_str(), std::get<std::string>(value).c_str());
        else
            std::printf("  %-20s %u\n", name.c_str(), std::get<uint32_t>(value));
    }
    return 0;
}
