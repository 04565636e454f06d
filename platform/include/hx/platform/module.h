#pragma once
// Dynamic libraries and facts about module files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

class DynamicLibrary {
public:
    virtual ~DynamicLibrary() = default; // unloads
    virtual void* symbol(std::string_view name) const = 0;
    virtual const std::filesystem::path& path() const = 0;
};

// Loads a library by path (or by bare name through the search order); nullptr with the loader's
// message in *error on failure.
std::unique_ptr<DynamicLibrary> loadLibrary(const std::filesystem::path& path, std::string* error = nullptr);

// Path of the module (executable or shared library) that contains the given address.
std::filesystem::path modulePathOf(const void* addressInModule);
// Path of the running executable.
std::filesystem::path executablePath();

struct FileFacts {
    uint64_t size = 0;
    std::string modifiedText; // the platform's standard date text, e.g. "Sun Dec 13 07:59:02 2026"
};
std::optional<FileFacts> fileFacts(const std::filesystem::path& path);

// The product version text of a module file (the version resource on Windows); on Linux the
// version compiled into this build for our own modules, else empty.
std::string moduleProductVersion(const std::filesystem::path& path);

// File name of a shared library for this platform: "name" -> "name.so" / "name.dll".
std::string sharedLibraryFileName(std::string_view baseName);
// File name of a program: "name" -> "name" / "name.exe".
std::string executableFileName(std::string_view baseName);

} // namespace hx::platform
