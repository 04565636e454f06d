#pragma once
// What Linux applications look for beside the registry: the J2534 JSON file of the version 04.04
// library and the D-PDU root and module description files.
#include <filesystem>
#include <string>

namespace hx::utility::detail {

// False with a message in *error when a file could not be written.
bool writeLinuxConventions(const std::filesystem::path& systemDir, std::string* error);
// Removes our JSON file and our root-file entry; other libraries' files and entries stay.
void removeLinuxConventions(const std::filesystem::path& systemDir);

} // namespace hx::utility::detail
