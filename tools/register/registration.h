#pragma once
// The library's registration: the values a pass-thru application and the library itself read
// under HKLM\Software\PassThruSupport.05.00\<subkey>.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace hx::tools {

struct Registration {
    std::string subkey = "KTA-Zelmo";
    bool wow64 = false; // write under Software\WOW6432Node instead
    // Values by name; strings and DWORDs.
    std::map<std::string, std::variant<std::string, uint32_t>> values;
    // The values given explicitly (--string, --dword, --size-kb, --can-baud), also in `values`.
    std::map<std::string, std::variant<std::string, uint32_t>> overrides;
    // Values removed from the key, so that one left by an earlier registration does not stay.
    std::set<std::string> omitted;
};

// The standard values for a library file, logging folder and level.
Registration defaultRegistration(const std::string& libraryPath, const std::string& loggingDirectory,
                                 uint32_t logging);

std::string registrationAreaPath(bool wow64);
// Writes every value and removes the omitted ones; a message in *error on failure. A text value
// holding a zero byte is refused before anything is written.
bool writeRegistration(const Registration& registration, std::string* error);
// Removes the subkey; false when it did not exist.
bool removeRegistration(const std::string& subkey, bool wow64);

} // namespace hx::tools
