#include "hx/platform/open_file.h"

#include <stdio.h>

#include <string>

namespace hx::platform {
namespace {
// Modes are ASCII letters, so widening each byte is exact.
std::wstring wideMode(const char* mode) {
    std::wstring wide;
    for (; *mode != '\0'; ++mode) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*mode)));
    }
    return wide;
}
} // namespace

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    return _wfopen(path.c_str(), wideMode(mode).c_str());
}

bool reopenStandardError(const std::filesystem::path& path, const char* mode) {
    return _wfreopen(path.c_str(), wideMode(mode).c_str(), stderr) != nullptr;
}

} // namespace hx::platform
