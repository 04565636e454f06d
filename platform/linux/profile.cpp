// Where private profile (INI) files live, and how their writers take turns.
#include <cstdlib>

#include "../common/profile_store.h"
#include "file_store.h"
#include "hx/platform/profile.h"

namespace hx::platform {

namespace fs = std::filesystem;

fs::path profileDirectory() {
    const char* dir = std::getenv("HX_PROFILE_DIR");
    return (dir != nullptr && dir[0] != '\0') ? fs::path(dir) : fs::path("/etc/ktazelmo");
}

fs::path resolveProfilePath(std::string_view file) {
    // A name with no folder part lives in the profile folder, as Windows keeps such files in its own.
    if (file.find_first_of("/\\") == std::string_view::npos) {
        return profileDirectory() / fs::path(file);
    }
    return fs::path(file);
}

namespace detail {

bool underProfileLock(const fs::path& file, const std::function<bool()>& rewrite) {
    const FolderLock lock(file.has_parent_path() ? file.parent_path() : fs::path("."));
    return lock.held() && rewrite();
}

bool profileFileExists(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error);
}

} // namespace detail

} // namespace hx::platform
