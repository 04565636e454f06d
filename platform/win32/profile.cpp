// Where private profile (INI) files live: bare names in the Windows folder, as the Windows profile
// functions keep them; and how their writers take turns.
#include <windows.h>

#include "../common/profile_store.h"
#include "file_store.h"
#include "hx/platform/profile.h"
#include "hx/platform/system.h"
#include "wide_text.h"

namespace hx::platform {

namespace fs = std::filesystem;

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

namespace detail {

bool underProfileLock(const fs::path& file, const std::function<bool()>& rewrite) {
    const FileRewriteLock lock(file);
    return lock.held() && rewrite();
}

bool profileFileExists(const fs::path& file) {
    // A link counts even when what it names is gone: it is not ours to replace.
    std::error_code error;
    return fs::exists(fs::symlink_status(file, error));
}

} // namespace detail

} // namespace hx::platform
