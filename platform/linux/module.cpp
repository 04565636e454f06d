// Shared libraries through the dynamic loader, and facts about module files.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "hx/platform/module.h"

namespace hx::platform {

namespace {

class LoadedLibrary final : public DynamicLibrary {
public:
    LoadedLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    ~LoadedLibrary() override { ::dlclose(handle_); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void* symbol(std::string_view name) const override {
        const std::string zeroTerminated(name);
        return ::dlsym(handle_, zeroTerminated.c_str());
    }
    const std::filesystem::path& path() const override { return path_; }

private:
    void* handle_;
    std::filesystem::path path_;
};

// Where the loader actually found a library opened by bare name.
std::filesystem::path loadedPath(void* handle, const std::filesystem::path& requested) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0') {
        return map->l_name;
    }
    return requested;
}

} // namespace

std::unique_ptr<DynamicLibrary> loadLibrary(const std::filesystem::path& path, std::string* error) {
    // Clear any stale message so the one reported belongs to this call.
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* message = ::dlerror();
            *error = message != nullptr ? message : "cannot load " + path.string();
        }
        return nullptr;
    }
    return std::make_unique<LoadedLibrary>(handle, loadedPath(handle, path));
}

std::filesystem::path modulePathOf(const void* addressInModule) {
    Dl_info info{};
    if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return {};
    }
    const std::filesystem::path reported(info.dli_fname);
    std::error_code error;
    // The main program is reported by the name it was started with, which may be relative to a
    // folder we have since left; the kernel knows its real path.
    if (!reported.is_absolute()) {
        const auto program = executablePath();
        if (!program.empty() && program.filename() == reported.filename()) {
            return program;
        }
    }
    auto resolved = std::filesystem::weakly_canonical(reported, error);
    return error ? reported : resolved;
}

std::filesystem::path executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

std::optional<FileFacts> fileFacts(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    tm parts{};
    localtime_r(&facts.st_mtim.tv_sec, &parts);
    char text[64] = {};
    // asctime layout ("Sun Dec 13 07:59:02 2026") without its newline.
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts);
    return FileFacts{static_cast<uint64_t>(facts.st_size), text};
}

std::string moduleProductVersion(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? HX_PRODUCT_VERSION : "";
}

std::string sharedLibraryFileName(std::string_view baseName) {
    return std::string(baseName) + ".so";
}

std::string executableFileName(std::string_view baseName) {
    return std::string(baseName);
}

} // namespace hx::platform
