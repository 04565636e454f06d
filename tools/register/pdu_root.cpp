#include "pdu_root.h"

#include <pugixml.hpp>

#include "hx/platform/profile.h"
#include "hx/platform/registry.h"
#include "hx/platform/system.h"

namespace hx::tools {

namespace {

constexpr const char* kRootElement = "MVCI_PDU_API_ROOT";
constexpr const char* kApiElement = "MVCI_PDU_API";

void text(pugi::xml_node parent, const char* name, const std::string& value) {
    parent.append_child(name).text().set(value.c_str());
}

void uri(pugi::xml_node parent, const char* name, const std::filesystem::path& path) {
    parent.append_child(name).append_attribute("URI").set_value(fileUri(path).c_str());
}

bool save(const pugi::xml_document& doc, const std::filesystem::path& path, std::string* error) {
    if (!doc.save_file(path.c_str(), "  ", pugi::format_default, pugi::encoding_utf8)) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// The root file as it stands (a fresh document when there is none); false when it exists but is
// not a root file, which is left alone rather than overwritten.
bool loadRoot(const std::filesystem::path& path, pugi::xml_document& doc, std::string* error) {
    if (std::filesystem::exists(path)) {
        const auto result = doc.load_file(path.c_str());
        if (!result || !doc.child(kRootElement)) {
            *error = path.string() + " is not a D-PDU root file";
            return false;
        }
        return true;
    }
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    doc.append_child(kRootElement);
    return true;
}

// Removes this library's entries; true when there was one.
bool dropOurEntry(pugi::xml_node root) {
    bool found = false;
    for (auto api = root.child(kApiElement); api;) {
        auto next = api.next_sibling(kApiElement);
        if (std::string(api.child_value("SHORT_NAME")) == kPduApiShortName) {
            root.remove_child(api);
            found = true;
        }
        api = next;
    }
    return found;
}

void writeModuleDescription(pugi::xml_document& doc) {
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto mdf = doc.append_child("MVCI_MODULE_DESCRIPTION");
    text(mdf, "PDU_API_SOFTWARE_NAME", "HX_DPDU_KTAZelmo");
    text(mdf, "SUPPLIER_NAME", "RI Divizezezuzi");
    auto module = mdf.append_child("MODULE_TYPE");
    module.append_attribute("ID") = "1";
    text(module, "SHORT_NAME", "HX Module");
    text(module, "VENDOR_MODULE_NAME", "HX KTA-Zelmo");
    auto add = [&](const char* kind, const char* id, const char* name) {
        auto node = mdf.append_child(kind);
        node.append_attribute("ID") = id;
        text(node, "SHORT_NAME", name);
        return node;
    };
    add("BUSTYPE", "ID1011", "SAE_J2411_SWCAN");
    add("PROTOCOL", "ID1021", "ISO_11898_RAW");
    add("PROTOCOL", "ID1022", "SAE_J2190_on_ISO_14230_2");
    text(add("COMPARAM", "ID1001", "CP_Baudrate"), "DEFAULT_VALUE", "250000");
    text(add("COMPARAM", "ID1002", "CP_Loopback"), "DEFAULT_VALUE", "0");
    auto resource = add("RESOURCE", "ID1031", "HX_Resource");
    text(resource, "BUSTYPE_REF", "ID1011");
    text(resource, "PROTOCOL_REF", "ID1021");
    text(resource, "PROTOCOL_REF", "ID1022");
}

} // namespace

std::string fileUri(const std::filesystem::path& path) {
    return "file://" + std::filesystem::absolute(path).generic_string();
}

std::filesystem::path defaultPduDirectory() {
    if (auto dir = platform::environmentValue("HX_DPDU_ROOT_DIR"); dir && !dir->empty())
        return *dir;
    return platform::profileDirectory() / "dpdu";
}

bool writePduDiscovery(const PduDiscovery& d, std::string* error) {
    if (!platform::ensureDirectory(d.directory)) {
        *error = "cannot create " + d.directory.string();
        return false;
    }
    pugi::xml_document root;
    if (!loadRoot(d.rootFile(), root, error))
        return false;

    pugi::xml_document mdf;
    writeModuleDescription(mdf);
    if (!save(mdf, d.moduleDescriptionFile(), error))
        return false;

    auto list = root.child(kRootElement);
    dropOurEntry(list);
    auto api = list.append_child(kApiElement);
    text(api, "SHORT_NAME", kPduApiShortName);
    text(api, "DESCRIPTION", "D-PDU API of the KTA-Zelmo vehicle interface");
    text(api, "SUPPLIER_NAME", "RI Divizezezuzi");
    uri(api, "LIBRARY_FILE", d.library);
    uri(api, "MODULE_DESCRIPTION_FILE", d.moduleDescriptionFile());
    if (!save(root, d.rootFile(), error))
        return false;

    auto key = platform::createLocalMachineKey(kPduRegistryKey);
    if (!key || !key->writeString("Root File", std::filesystem::absolute(d.rootFile()).string())) {
        *error = std::string("cannot write \"Root File\" of HKLM\\") + kPduRegistryKey;
        return false;
    }
    return true;
}

bool removePduDiscovery(const PduDiscovery& d, std::string* error) {
    bool removed = false;
    std::error_code ec;
    removed |= std::filesystem::remove(d.moduleDescriptionFile(), ec);
    if (std::filesystem::exists(d.rootFile())) {
        pugi::xml_document root;
        if (!loadRoot(d.rootFile(), root, error))
            return false;
        auto list = root.child(kRootElement);
        removed |= dropOurEntry(list);
        if (list.child(kApiElement)) {
            if (!save(root, d.rootFile(), error))
                return false;
            return removed;
        }
        std::filesystem::remove(d.rootFile(), ec);
    }
    // The value points at a root file that no longer lists anything.
    if (auto key = platform::openLocalMachineKey(kPduRegistryKey, true)) {
        removed |= key->deleteValue("Root File");
        // The key is ours to remove only when nothing else was kept in it.
        if (key->values().empty() && !key->subkeyName(0))
            if (auto software = platform::openLocalMachineKey("Software", true))
                software->deleteSubkeyTree("D-PDU API");
    }
    return removed;
}

} // namespace hx::tools
