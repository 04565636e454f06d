// Private profile (INI) files, bare names in the Windows folder as the Windows profile functions
// keep them. The text is read and changed by the same code as on Linux, so both platforms read a
// file the same way.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "../common/ini_text.h"
#include "file_store.h"
#include "hx/platform/profile.h"
#include "hx/platform/system.h"
#include "wide_text.h"

namespace hx::platform {

namespace fs = std::filesystem;

namespace {
// Profile files hold a few settings; a file beyond 1 MiB is not a settings file.
constexpr size_t maxProfileFileBytes = 1024 * 1024;

std::optional<std::string> readProfileFile(const fs::path& path) {
    return detail::readSmallFile(path, maxProfileFileBytes, "profile file");
}
} // namespace

fs::path profileDirectory() {
    if (auto configured = environmentValue("HX_PROFILE_DIR"); configured && !configured->empty()) {
        return fs::path(detail::widen(*configured));
    }
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? fs::path(std::wstring(buffer, length))
                                            : fs::path(L"C:\\Windows");
}

fs::path resolveProfilePath(std::string_view file) {
    // A name with no folder part lives in the profile folder, as Windows keeps such files in its own.
    if (file.find_first_of("/\\:") == std::string_view::npos) {
        return profileDirectory() / fs::path(detail::widen(file));
    }
    return fs::path(detail::widen(file));
}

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
    const detail::FileRewriteLock lock(path);
    if (!lock.held()) {
        return false;
    }
    const auto text = readProfileFile(path);
    std::error_code existsError;
    // A file that exists but cannot be read must not be replaced by one holding a single key.
    if (!text && fs::exists(fs::symlink_status(path, existsError))) {
        return false;
    }
    const auto changed = detail::setIniValue(text.value_or(""), section, key, value);
    return changed && detail::replaceFileContent(path, *changed);
}

} // namespace hx::platform
