#pragma once
// Files of named objects in the runtime folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx::platform::detail {

// The file of the named object of a kind ("event", "mutex", "flag"), after making sure the
// runtime folder exists and belongs to this user; nullopt when that is not so or the name is
// too long. Every name maps to its own file name of [A-Za-z0-9_-] characters.
std::optional<std::filesystem::path> runtimeObjectPath(std::string_view kind, std::string_view name);

} // namespace hx::platform::detail
