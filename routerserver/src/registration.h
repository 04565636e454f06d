#pragma once
// The standard switches of a local server. On Windows they write or remove the server's class
// registration; here they only say what that registration is, and touch nothing.
#include <optional>
#include <ostream>
#include <string_view>

namespace hx::routerserver {

enum class Switch { RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };

// "RegServer", "/RegServer", "-regserver" ... (case-insensitive); nullopt for anything else.
std::optional<Switch> parseRegistrationSwitch(std::string_view argument);

void describeRegistration(Switch which, std::string_view serverPath, std::ostream& out);

} // namespace hx::routerserver
