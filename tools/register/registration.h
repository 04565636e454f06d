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
};

// The standard values for a library file, logging folder and level.
Registration defaultRegistration(const std::string& libraryPath, const std::string& loggingDirectory,
                                 uint32_t logging);

std::string registrationAreaPath(bool wow64);
// Writes every value; a message in *error on failure.
bool writeRegistration(const Registration& registration, std::string* error);
// Removes the subkey; false when it did not exist.
bool removeRegistration(const std::string& subkey, bool wow64);

} // namespace hx::tools
