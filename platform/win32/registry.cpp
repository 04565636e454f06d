// The Windows registry below HKEY_LOCAL_MACHINE. A path that names the 32-bit area
// ("Software\WOW6432Node\...") is opened as the rest of the path in the 32-bit view, the way
// Windows wants it asked for; every other path is opened in the 64-bit view. So a path means the
// same key whether a 32-bit or a 64-bit program asks (on 32-bit Windows both views are one).
#include <windows.h>

#include <cstring>
#include <vector>

#include "../common/ascii_case.h"
#include "hx/platform/registry.h"
#include "wide_text.h"

namespace hx::platform {

namespace {

using detail::narrow;
using detail::widen;

// Matched without regard to case and only as whole leading parts, so Software\WOW6432NodeX is not
// taken for the 32-bit area.
constexpr std::string_view wow64Prefix = "Software\\WOW6432Node";
// The longest key name and value name the registry accepts, plus the terminator.
constexpr DWORD maxNameChars = 16384;

// Where a path is opened: the path below HKEY_LOCAL_MACHINE and the view flag added to every
// access mask used with it.
struct KeyLocation {
    std::wstring path;
    REGSAM view;
};

std::string withoutEmptyParts(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        const auto end = path.find('\\');
        const auto part = path.substr(0, end);
        // With no backslash left the whole rest is the last part; otherwise the part and its
        // backslash are removed together.
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (!part.empty()) {
            if (!out.empty()) {
                out += '\\';
            }
            out += part;
        }
    }
    return out;
}

std::optional<KeyLocation> locate(std::string_view path) {
    // Embedded zeros are refused: the name reaches the registry as a zero-terminated string, which
    // would stop at the first one.
    if (path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string clean = withoutEmptyParts(path);
    if (clean.size() >= wow64Prefix.size() &&
        detail::equalsIgnoringCase(std::string_view(clean).substr(0, wow64Prefix.size()), wow64Prefix) &&
        (clean.size() == wow64Prefix.size() || clean[wow64Prefix.size()] == '\\')) {
        // Example: Software\WOW6432Node\Vendor\App becomes Software\Vendor\App in the 32-bit view;
        // the prefix alone becomes Software.
        std::string rest = "Software" + clean.substr(wow64Prefix.size());
        return KeyLocation{widen(rest), KEY_WOW64_32KEY};
    }
    return KeyLocation{widen(clean), KEY_WOW64_64KEY};
}

// Wraps one open key handle, closed by the destructor; every subkey it opens or creates keeps its
// view, and every write or delete refuses unless it was opened writable.
class WindowsKey final : public RegistryKey {
public:
    WindowsKey(HKEY key, REGSAM view, bool writable) : key_(key), view_(view), writable_(writable) {}
    ~WindowsKey() override { ::RegCloseKey(key_); }
    WindowsKey(const WindowsKey&) = delete;
    WindowsKey& operator=(const WindowsKey&) = delete;

    static std::unique_ptr<RegistryKey> open(HKEY parent, const std::wstring& path, REGSAM view,
                                             bool writable) {
        HKEY key = nullptr;
        // The view flag rides in the access mask and picks the 32-bit or 64-bit view for this
        // open.
        const REGSAM access = (writable ? KEY_READ | KEY_WRITE | DELETE : KEY_READ) | view;
        if (::RegOpenKeyExW(parent, path.c_str(), 0, access, &key) != ERROR_SUCCESS) {
            return nullptr;
        }
        return std::make_unique<WindowsKey>(key, view, writable);
    }

    static std::unique_ptr<RegistryKey> create(HKEY parent, const std::wstring& path, REGSAM view) {
        HKEY key = nullptr;
        // Opens the key if it exists, otherwise creates it and any missing keys on the way; a
        // created key lasts across restarts.
        if (::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE | DELETE | view, nullptr, &key,
                              nullptr) != ERROR_SUCCESS) {
            return nullptr;
        }
        return std::make_unique<WindowsKey>(key, view, true);
    }

    // Enumerates by position; nullopt past the last subkey or on any other failure, so callers
    // count up from 0 until nullopt.
    std::optional<std::string> subkeyName(uint32_t index) const override {
        std::wstring name(maxNameChars, L'\0');
        // The length goes in as the buffer size in characters and comes back as the name length
        // without its terminator.
        DWORD length = maxNameChars;
        if (::RegEnumKeyExW(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        name.resize(length);
        return narrow(name);
    }

    std::unique_ptr<RegistryKey> openSubkey(std::string_view relativePath, bool writable) const override {
        if (relativePath.find('\0') != std::string_view::npos) {
            return nullptr;
        }
        // The relative path is cleaned of empty parts but not checked for the 32-bit prefix: it
        // opens in this key's view.
        return open(key_, widen(withoutEmptyParts(relativePath)), view_, writable);
    }

    std::unique_ptr<RegistryKey> createSubkey(std::string_view relativePath) override {
        if (!writable_ || relativePath.find('\0') != std::string_view::npos) {
            return nullptr;
        }
        return create(key_, widen(withoutEmptyParts(relativePath)), view_);
    }

    bool deleteSubkeyTree(std::string_view relativePath) override {
        const std::string clean = withoutEmptyParts(relativePath);
        // An empty path would name this key itself, which is not a subkey.
        if (!writable_ || clean.empty() || relativePath.find('\0') != std::string_view::npos) {
            return false;
        }
        // Example: A\B\C opens A\B as the parent and deletes C under it; a single part deletes
        // directly under this key.
        const auto split = clean.rfind('\\');
        HKEY parent = key_;
        HKEY opened = nullptr;
        if (split != std::string::npos &&
            ::RegOpenKeyExW(key_, widen(clean.substr(0, split)).c_str(), 0,
                            KEY_READ | KEY_WRITE | DELETE | view_, &opened) != ERROR_SUCCESS) {
            return false;
        }
        // Only a handle opened here is closed below; key_ stays owned by this object.
        if (opened != nullptr) {
            parent = opened;
        }
        const std::wstring leaf = widen(split == std::string::npos ? clean : clean.substr(split + 1));
        const bool deleted = deleteTree(parent, leaf);
        if (opened != nullptr) {
            ::RegCloseKey(opened);
        }
        return deleted;
    }

    // Only REG_SZ values count as text; the byte count is taken in whole wide characters, so an
    // odd trailing byte is dropped.
    std::optional<std::string> readString(std::string_view name) const override {
        const auto value = query(name);
        if (!value || value->type != REG_SZ) {
            return std::nullopt;
        }
        std::wstring text(reinterpret_cast<const wchar_t*>(value->bytes.data()),
                          value->bytes.size() / sizeof(wchar_t));
        // Stored texts usually end with their terminator, but nothing forces a writer to add one.
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        // A text with a zero inside would be read cut short by anyone else: it is not a text.
        if (text.find(L'\0') != std::wstring::npos) {
            return std::nullopt;
        }
        return narrow(text);
    }

    std::optional<uint32_t> readDword(std::string_view name) const override {
        const auto value = query(name);
        // A DWORD value must be exactly four bytes; a shorter or longer one is treated as
        // unreadable.
        if (!value || value->type != REG_DWORD || value->bytes.size() != sizeof(uint32_t)) {
            return std::nullopt;
        }
        uint32_t number = 0;
        std::memcpy(&number, value->bytes.data(), sizeof number);
        return number;
    }

    // Lists every text and DWORD value by name; other types, failed entries and values that read
    // back badly are skipped. Each is read again by name, so a value changed between listing and
    // reading gives its newer content or is left out.
    std::vector<RegistryValue> values() const override {
        std::vector<RegistryValue> out;
        for (DWORD index = 0;; ++index) {
            std::wstring name(maxNameChars, L'\0');
            DWORD length = maxNameChars;
            DWORD type = 0;
            const LONG status =
                ::RegEnumValueW(key_, index, name.data(), &length, nullptr, &type, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_DWORD)) {
                continue;
            }
            name.resize(length);
            const std::string narrowName = narrow(name);
            if (type == REG_SZ) {
                if (auto text = readString(narrowName)) {
                    out.push_back({narrowName, std::move(*text)});
                }
            } else if (auto number = readDword(narrowName)) {
                out.push_back({narrowName, *number});
            }
        }
        return out;
    }

    bool writeString(std::string_view name, std::string_view value) override {
        if (!writable_ || name.find('\0') != std::string_view::npos ||
            value.find('\0') != std::string_view::npos) {
            return false;
        }
        const std::wstring text = widen(value);
        // The byte count includes the terminator: "ab" stores 6 bytes.
        const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        return ::RegSetValueExW(key_, widen(name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
    }

    bool writeDword(std::string_view name, uint32_t value) override {
        if (!writable_ || name.find('\0') != std::string_view::npos) {
            return false;
        }
        const DWORD number = value;
        return ::RegSetValueExW(key_, widen(name).c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&number), sizeof number) == ERROR_SUCCESS;
    }

    bool deleteValue(std::string_view name) override {
        if (!writable_ || name.find('\0') != std::string_view::npos) {
            return false;
        }
        return ::RegDeleteValueW(key_, widen(name).c_str()) == ERROR_SUCCESS;
    }

private:
    struct RawValue {
        DWORD type;
        std::vector<unsigned char> bytes;
    };

    // Reads a value's type and bytes, asking its size first and then reading into a buffer that
    // size; a value that grew in between gives ERROR_MORE_DATA and another try, up to four, after
    // which nullopt.
    std::optional<RawValue> query(std::string_view name) const {
        if (name.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        const std::wstring wideName = widen(name);
        // Another writer may grow the value between asking its size and reading it.
        for (int attempt = 0; attempt < 4; ++attempt) {
            DWORD type = 0;
            DWORD size = 0;
            if (::RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
                return std::nullopt;
            }
            RawValue value{type, std::vector<unsigned char>(size)};
            const LONG status =
                ::RegQueryValueExW(key_, wideName.c_str(), nullptr, &value.type, value.bytes.data(), &size);
            if (status == ERROR_SUCCESS) {
                // The second call may report fewer bytes than the first if the value shrank
                // meanwhile.
                value.bytes.resize(size);
                return value;
            }
            if (status != ERROR_MORE_DATA) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Deletes the subkey and everything below it, depth first, all in this key's view.
    bool deleteTree(HKEY parent, const std::wstring& name) const {
        // Each open asks for this key's view, so a tree found in one view is never deleted through
        // the other.
        HKEY key = nullptr;
        if (::RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE | DELETE | view_, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        bool ok = true;
        for (;;) {
            std::wstring child(maxNameChars, L'\0');
            DWORD length = maxNameChars;
            // Always index 0: each deletion moves the next child there.
            if (::RegEnumKeyExW(key, 0, child.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            child.resize(length);
            // A child that cannot be deleted stops the loop; otherwise index 0 would return it
            // again forever.
            if (!deleteTree(key, child)) {
                ok = false;
                break;
            }
        }
        ::RegCloseKey(key);
        // The key is deleted only once emptied, and RegDeleteKeyExW is given the view so it
        // removes the key in the view it was opened in.
        return ok && ::RegDeleteKeyExW(parent, name.c_str(), view_, 0) == ERROR_SUCCESS;
    }

    HKEY key_;
    REGSAM view_;
    bool writable_;
};

} // namespace

// Opens a key by its full path below HKEY_LOCAL_MACHINE after locate picks the view; null for a
// path with a zero inside or a key that cannot be opened.
std::unique_ptr<RegistryKey> openLocalMachineKey(std::string_view path, bool writable) {
    const auto location = locate(path);
    return location ? WindowsKey::open(HKEY_LOCAL_MACHINE, location->path, location->view, writable)
                    : nullptr;
}

// Creates or opens the key the same way, always writable.
std::unique_ptr<RegistryKey> createLocalMachineKey(std::string_view path) {
    const auto location = locate(path);
    return location ? WindowsKey::create(HKEY_LOCAL_MACHINE, location->path, location->view) : nullptr;
}

std::filesystem::path registryRoot() {
    // The real registry has no folder; callers that name it in messages get an empty path.
    return {};
}

} // namespace hx::platform
