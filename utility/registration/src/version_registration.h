#pragma once
// The version 04.04 and 05.00 registrations: HKLM\<area>\RI Divizezezuzi - KTA-Zelmo.
#include <filesystem>

#include "hx/utility/registration_values.h"

namespace hx::utility::detail {

void writeVersionRegistrations(const RegistrationValues& values, const std::filesystem::path& systemDir);
// Removes our subkey of the area, and the area key once nobody else's subkey is left in it.
void removeVersionRegistration(const char* area);

} // namespace hx::utility::detail
