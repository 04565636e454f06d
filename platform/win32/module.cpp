// Dynamic libraries through the Windows loader, and facts about module files.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "hx/platform/module.h"
#include "wide_text.h"

namespace hx::platform {

namespace {

// Returns the full file name of a loaded module (nullptr means the running executable), doubling
// the buffer from MAX_PATH until the name fits; an empty path when the loader reports failure.
std::filesystem::path moduleFileName(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // A full buffer means the name may have been cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Example: a 300-character name fills a 260-character buffer, so the next try uses 520 and
        // fits.
        buffer.resize(buffer.size() * 2);
    }
}

// Owns one loader reference for its lifetime: the destructor's FreeLibrary drops it, so symbols
// taken from it must not be used after it is destroyed.
class LoadedLibrary final : public DynamicLibrary {
public:
    explicit LoadedLibrary(HMODULE module) : module_(module), path_(moduleFileName(module)) {}
    ~LoadedLibrary() override { ::FreeLibrary(module_); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void* symbol(std::string_view name) const override {
        // GetProcAddress needs a zero-terminated name, which a string_view does not promise.
        const std::string zeroTerminated(name);
        return reinterpret_cast<void*>(::GetProcAddress(module_, zeroTerminated.c_str()));
    }
    const std::filesystem::path& path() const override { return path_; }

private:
    HMODULE module_;
    std::filesystem::path path_;
};

} // namespace

std::unique_ptr<DynamicLibrary> loadLibrary(const std::filesystem::path& path, std::string* error) {
    // A library given by full path finds its own dependencies beside it first, as the router
    // server's engine needs; a bare name goes through the standard search order.
    const DWORD flags = path.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    // make_preferred changes the path in place, so it works on a copy; forward slashes become
    // backslashes before the loader sees the name.
    std::filesystem::path preferred = path;
    const std::wstring name = preferred.make_preferred().wstring();
    HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, flags);
    if (module == nullptr) {
        if (error != nullptr) {
            *error = "cannot load " + path.string() + ": " + detail::systemMessage(::GetLastError());
        }
        return nullptr;
    }
    return std::make_unique<LoadedLibrary>(module);
}

std::filesystem::path modulePathOf(const void* addressInModule) {
    HMODULE module = nullptr;
    // The address is passed where a name would go, as the FROM_ADDRESS flag requires, and the
    // unchanged reference count means the handle needs no FreeLibrary.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(addressInModule), &module)) {
        return {};
    }
    return moduleFileName(module);
}

std::filesystem::path executablePath() {
    return moduleFileName(nullptr);
}

// Reports size and last-write time in local time as text; nullopt when the attributes or either
// time conversion cannot be had.
std::optional<FileFacts> fileFacts(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    FILETIME local{};
    SYSTEMTIME parts{};
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !::FileTimeToSystemTime(&local, &parts)) {
        return std::nullopt;
    }
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The modulo keeps both indexes in range: wMonth runs 1 to 12, so (1 + 11) % 12 is 0 for
    // January and (12 + 11) % 12 is 11 for December.
    char text[64] = {};
    // The C library's asctime layout ("Sun Dec 13 07:59:02 2026") without its newline.
    std::snprintf(text, sizeof text, "%s %s %2u %02u:%02u:%02u %04u", days[parts.wDayOfWeek % 7],
                  months[(parts.wMonth + 11) % 12], parts.wDay, parts.wHour, parts.wMinute, parts.wSecond,
                  parts.wYear);
    // The size comes in two 32-bit halves; high 1 and low 0 make 4294967296 bytes.
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return FileFacts{size, text};
}

// Reads ProductVersion from the file's version resource, trying each entry of its translation
// table and then US English Unicode; an empty string when none is found.
std::string moduleProductVersion(const std::filesystem::path& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return {};
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    std::vector<Translation> candidates;
    if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                         &translationBytes)) {
        // Each entry is four bytes, so the byte count divided by four gives the entry count; a
        // missing table leaves only the fallback.
        candidates.assign(translations, translations + translationBytes / sizeof(Translation));
    }
    // US English in Unicode, what resource compilers write when no translation table says otherwise.
    candidates.push_back({0x0409, 1200});
    for (const auto& t : candidates) {
        wchar_t query[64];
        // Language and code page each become four hex digits, so 0x0409 and 1200 give
        // \StringFileInfo\040904b0\ProductVersion.
        std::swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", t.language, t.codePage);
        wchar_t* value = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length) && length > 0) {
            // The length is in characters and may include the terminator, which is trimmed so the
            // text ends without zeros.
            std::wstring text(value, length);
            while (!text.empty() && text.back() == L'\0') {
                text.pop_back();
            }
            return detail::narrow(text);
        }
    }
    return {};
}

std::string sharedLibraryFileName(std::string_view baseName) {
    return std::string(baseName) + ".dll";
}

std::string executableFileName(std::string_view baseName) {
    return std::string(baseName) + ".exe";
}

} // namespace hx::platform
