#pragma once
// Private profile (INI) files. A bare file name resolves to profileDirectory(); a name with a
// folder part is used as given. Sections and keys match case-insensitively. A profile file must be
// a regular file of at most 1 MiB; any other is reported (file_problems.h) and reads as absent, and
// writing to it is refused.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

std::optional<std::string> readProfileString(std::string_view section, std::string_view key,
                                             std::string_view file);
// The number at the start of the value, or fallback when the key is absent or not a number.
int readProfileInt(std::string_view section, std::string_view key, int fallback, std::string_view file);
bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view file);

// Linux: $HX_PROFILE_DIR, else /etc/ktazelmo.
std::filesystem::path profileDirectory();
std::filesystem::path resolveProfilePath(std::string_view file);

} // namespace hx::platform
