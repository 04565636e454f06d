// Private profile (INI) files: reading and changing their text, the same on every system.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "hx/platform/profile.h"
#include "ini_text.h"
#include "profile_store.h"
#include "small_files.h"

namespace hx::platform {

namespace fs = std::filesystem;

namespace {
// Profile files hold a few settings; TraceKeeper's, with a section per recorded device, stays
// within a few KiB. A file beyond 1 MiB is not a settings file and is read as absent.
constexpr size_t maxProfileFileBytes = 1024 * 1024;

std::optional<std::string> readProfileFile(const fs::path& path) {
    return detail::readSmallFile(path, maxProfileFileBytes, "profile file");
}
} // namespace

std::optional<std::string> readProfileString(std::string_view section, std::string_view key,
                                             std::string_view file) {
    const auto text = readProfileFile(resolveProfilePath(file));
    if (!text) {
        return std::nullopt;
    }
    return detail::findIniValue(*text, section, key);
}

int readProfileInt(std::string_view section, std::string_view key, int fallback, std::string_view file) {
    const auto value = readProfileString(section, key, file);
    if (!value || value->empty()) {
        return fallback;
    }
    const char* begin = value->c_str();
    char* end = nullptr;
    errno = 0;
    // long long, since long is 32 bits on Windows and would clamp there before we do.
    const long long number = std::strtoll(begin, &end, 10);
    if (end == begin) {
        return fallback;
    }
    if (number > INT_MAX) {
        return INT_MAX;
    }
    if (number < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(number);
}

bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view file) {
    const fs::path path = resolveProfilePath(file);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    fs::create_directories(folder, error);
    return detail::underProfileLock(path, [&] {
        const auto text = readProfileFile(path);
        // A file that exists but cannot be read must not be replaced by one holding a single key.
        if (!text && detail::profileFileExists(path)) {
            return false;
        }
        const auto changed = detail::setIniValue(text.value_or(""), section, key, value);
        return changed && detail::replaceFileContent(path, *changed);
    });
}

} // namespace hx::platform
