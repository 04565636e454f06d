/*
 * Writes and removes the files Linux applications use to find the installed libraries: the J2534
 * JSON file of the version 04.04 library and the D-PDU discovery entry of the PDU library, both
 * pointing into the given system directory. The JSON file is skipped when no JSON folder applies,
 * but the PDU entry is always handled.
 */
#include "linux_conventions.h"

#include "hx/platform/module.h"
#include "hx/utility/registration.h"
#include "passthru_json.h"
#include "pdu_root.h"

namespace hx::utility::detail {

namespace {

// Empty when no folder applies (a sandboxed registry without its own JSON folder).
std::filesystem::path jsonFile() {
    const auto folder = tools::passthruJsonFolderFor("");
    return folder.empty() ? folder : folder / tools::kPassThru0404JsonFile;
}

tools::PduDiscovery pduDiscovery(const std::filesystem::path& systemDir) {
    return {systemDir / platform::sharedLibraryFileName(tools::kPduApiShortName),
            tools::defaultPduDirectory()};
}

} // namespace

bool writeLinuxConventions(const std::filesystem::path& systemDir, std::string* error) {
    if (const auto file = jsonFile(); !file.empty()) {
        auto json =
            tools::passthru0404Json((systemDir / platform::sharedLibraryFileName("hxKTAZelmo32")).string());
        json.configApplication = (systemDir / platform::executableFileName(kUtilityFile)).string();
        // A failed JSON write returns before the PDU discovery is written.
        if (!tools::writePassThruJson(file, json, error))
            return false;
    }
    return tools::writePduDiscovery(pduDiscovery(systemDir), error);
}

void removeLinuxConventions(const std::filesystem::path& systemDir) {
    if (const auto file = jsonFile(); !file.empty())
        tools::removePassThruJson(file);
    std::string ignored;
    // Errors from removal are collected and dropped, because removal has no way to report them.
    tools::removePduDiscovery(pduDiscovery(systemDir), &ignored);
}

} // namespace hx::utility::detail
