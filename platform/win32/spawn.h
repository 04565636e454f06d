#pragma once
// Starting programs with CreateProcess.
#include <filesystem>
#include <string>
#include <vector>

#include "unique_handle.h"

namespace hx::platform::detail {

enum class SpawnMode {
    Child,    // our child, standard streams inherited
    Detached, // no console, no inherited handles, not tracked
};

// The program file to start: the path as given, or with ".exe" added when only that exists, as
// callers that build names for both platforms may leave the extension off.
std::filesystem::path programFile(const std::filesystem::path& program);

// The command line CreateProcess takes, quoted so that the C runtime's parser gives each
// argument back unchanged.
std::wstring commandLine(const std::filesystem::path& program, const std::vector<std::string>& args);

struct Spawned {
    UniqueHandle process; // empty when the program could not be started
    unsigned long id = 0;
};
Spawned spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     SpawnMode mode);

} // namespace hx::platform::detail
