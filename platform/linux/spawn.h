#pragma once
// Starting programs: fork, then exec in the child, with exec failures reported to the parent.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hx::platform::detail {

enum class SpawnMode {
    Child,    // stays our child, standard streams inherited
    Detached, // own session, standard streams on /dev/null, adopted by init (never our zombie)
};

// The id of the started process (for Detached: 0 on success, since it is not ours), or -1
// when it could not be started or exec failed.
pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   SpawnMode mode);

} // namespace hx::platform::detail
