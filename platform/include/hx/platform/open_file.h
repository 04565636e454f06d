#pragma once
// C stdio files by path. A path's native text is wide on Windows, which fopen cannot take.
#include <cstdio>
#include <filesystem>

namespace hx::platform {

// fopen of the path with an ASCII mode ("rb", "a", ...); null with errno set on failure.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);
// freopen of standard error onto the path; false when it could not be reopened.
bool reopenStandardError(const std::filesystem::path& path, const char* mode);

} // namespace hx::platform
