#include "runtime_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "hx/platform/named.h"

namespace hx::platform {

namespace fs = std::filesystem;

fs::path runtimeDirectory() {
    fs::path dir;
    if (const char* own = std::getenv("HX_RUNTIME_DIR"); own != nullptr && own[0] != '\0') {
        dir = own;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] != '\0') {
        dir = fs::path(xdg) / "ktazelmo";
    } else {
        dir = fs::path("/tmp") / ("ktazelmo-" + std::to_string(::getuid()));
    }
    std::error_code error;
    if (!fs::exists(dir, error)) {
        fs::create_directories(dir.parent_path(), error);
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

namespace detail {

namespace {

// Letters, digits and '-' stand for themselves; '_' is "__" and every other byte "_hh", so no
// two names share a file and none can leave the folder.
std::string encodeName(std::string_view name) {
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            out += c;
        } else if (c == '_') {
            out += "__";
        } else {
            out += '_';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

// In a shared folder such as /tmp, someone else could have made the folder first: never put
// our objects into a folder that another user controls.
bool folderIsOurs(const fs::path& dir) {
    struct stat facts {};
    return ::lstat(dir.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid() &&
           (facts.st_mode & 022) == 0;
}

} // namespace

std::optional<fs::path> runtimeObjectPath(std::string_view kind, std::string_view name) {
    const fs::path dir = runtimeDirectory();
    if (!folderIsOurs(dir)) {
        return std::nullopt;
    }
    std::string fileName(kind);
    fileName += '.';
    fileName += encodeName(name);
    if (fileName.size() > 255) {
        return std::nullopt;
    }
    return dir / fileName;
}

} // namespace detail
} // namespace hx::platform
