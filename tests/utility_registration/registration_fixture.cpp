/*
 * Gives each registration test a random temporary folder with registry, profile, JSON and D-PDU
 * subfolders, and points the HX_ variables at them; TearDown unsets the variables and removes the
 * folder. snapshot and valuesOf render registry contents as text for comparison with expected
 * tables: "[path]" lines, each followed by name=sz:text or name=dword:0xXXXXXXXX lines. expand
 * fills a table's {sys}, {dpdu} and {json} placeholders with this test's paths.
 */
#include "registration_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <random>

#include "hx/platform/registry.h"

namespace hx::utility::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVariables[] = {"HX_REGISTRY_ROOT", "HX_PROFILE_DIR", "HX_PASSTHRU_JSON_DIR",
                                      "HX_DPDU_ROOT_DIR", "HX_SYSTEM_DIR"};

// Any value that is not a string is read as uint32_t; for example, 15 renders as
// "Logging=dword:0x0000000F".
std::string render(const platform::RegistryValue& value) {
    if (const auto* text = std::get_if<std::string>(&value.data))
        return value.name + "=sz:" + *text + "\n";
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", std::get<uint32_t>(value.data));
    return value.name + "=dword:" + number + "\n";
}

void walk(const platform::RegistryKey& key, const std::string& path, std::string& out) {
    // Enumerates subkeys by index until subkeyName gives none, writing each key's header and
    // values before recursing. The output is therefore depth-first, in enumeration order.
    for (uint32_t index = 0;; ++index) {
        const auto name = key.subkeyName(index);
        if (!name)
            return;
        const auto child = key.openSubkey(*name);
        ASSERT_TRUE(child) << *name;
        const std::string childPath = path.empty() ? *name : path + "\\" + *name;
        out += "[" + childPath + "]\n";
        for (const auto& value : child->values())
            out += render(value);
        walk(*child, childPath, out);
    }
}

// The search resumes past the inserted text, so a replacement that contains the pattern is not
// replaced again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

void RegistrationMachine::SetUp() {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("hx-registration-" + std::to_string(random()));
    for (const char* sub : {"registry", "profile", "json", "dpdu"})
        fs::create_directories(folder_ / sub);
    ::setenv("HX_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
    ::setenv("HX_PROFILE_DIR", (folder_ / "profile").c_str(), 1);
    ::setenv("HX_PASSTHRU_JSON_DIR", (folder_ / "json").c_str(), 1);
    ::setenv("HX_DPDU_ROOT_DIR", (folder_ / "dpdu").c_str(), 1);
    // Each test starts with the "installed" fake system directory, and a test may switch kinds
    // later.
    useSystemDirectory("installed");
}

// The variables are unset rather than restored, so values present before SetUp are not kept.
void RegistrationMachine::TearDown() {
    for (const char* name : kVariables)
        ::unsetenv(name);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void RegistrationMachine::useSystemDirectory(const std::string& kind) {
    systemDir_ = fs::path(HX_REGISTRATION_FAKES) / kind;
    // When the fakes have no folder of that kind, an empty folder is used instead, so
    // HX_SYSTEM_DIR still names an existing directory.
    if (!fs::is_directory(systemDir_)) {
        systemDir_ = folder_ / "empty-system";
        fs::create_directories(systemDir_);
    }
    ::setenv("HX_SYSTEM_DIR", systemDir_.c_str(), 1);
}

void RegistrationMachine::writeSettingsFile(const std::string& text) const {
    std::ofstream(folder_ / "profile" / kSettingsFile, std::ios::binary) << text;
}

std::string RegistrationMachine::snapshot() const {
    std::string out;
    if (const auto root = platform::openLocalMachineKey(""))
        walk(*root, "", out);
    return out;
}

std::string RegistrationMachine::valuesOf(const std::string& keyPath) const {
    std::string out;
    if (const auto key = platform::openLocalMachineKey(keyPath))
        for (const auto& value : key->values())
            out += render(value);
    return out;
}

std::string RegistrationMachine::expand(std::string table) const {
    replaceAll(table, "{sys}", systemDir_.string());
    replaceAll(table, "{dpdu}", (folder_ / "dpdu").string());
    replaceAll(table, "{json}", (folder_ / "json").string());
    return table;
}

std::vector<std::string> RegistrationMachine::pduRootEntries() const {
    std::vector<std::string> names;
    pugi::xml_document doc;
    // A missing or unparsable root file yields an empty list.
    if (!doc.load_file(pduRootFile().c_str()))
        return names;
    for (auto api : doc.child("MVCI_PDU_API_ROOT").children("MVCI_PDU_API"))
        names.push_back(api.child_value("SHORT_NAME"));
    return names;
}

} // namespace hx::utility::test
