#pragma once
// The version 04.04 library's registration under HKLM\Software\PassThruSupport.04.04\<subkey>,
// written with the utility's 04.04 value list (hx/utility/registration_values.h) from this tool's
// folder, logging and version options; the tool's explicit value options and omissions apply on
// top. The D-PDU library finds the 04.04 library through "FunctionLibrary" here; the 04.04
// library reads its logging settings from it.
#include <string>

#include "registration.h"

namespace hx::tools {

std::string registration0404AreaPath(bool wow64);
bool writeRegistration0404(const Registration& base, const std::string& library0404, std::string* error);
// False when it did not exist.
bool removeRegistration0404(const std::string& subkey, bool wow64);

} // namespace hx::tools
