#pragma once
// Reading and changing the text of an INI file: [Section] headers and key=value lines, names
// compared case-insensitively; every line the change does not touch is kept as it was.
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform::detail {

// The value of the key in the first section of that name (trimmed, surrounding quotes
// removed), or nullopt when the section or the key is absent.
std::optional<std::string> findIniValue(std::string_view text, std::string_view section,
                                        std::string_view key);

// The text with the key set to the value, adding the key or the section when missing; nullopt
// when a name or the value cannot be written as one INI line.
std::optional<std::string> setIniValue(std::string_view text, std::string_view section, std::string_view key,
                                       std::string_view value);

} // namespace hx::platform::detail
