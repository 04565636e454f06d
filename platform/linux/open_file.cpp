/*
 * Opens files by filesystem path through C stdio, either as a new stream or by redirecting
 * standard error.
 */
#include "hx/platform/open_file.h"

namespace hx::platform {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool reopenStandardError(const std::filesystem::path& path, const char* mode) {
    // True only when freopen returns a stream, after which everything written to stderr goes to
    // path.
    return std::freopen(path.c_str(), mode, stderr) != nullptr;
}

} // namespace hx::platform
