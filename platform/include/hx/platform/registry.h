#pragma once
// Registry: HKEY_LOCAL_MACHINE keys with string and DWORD values and subkeys enumerated by index.
// Key paths use backslashes ("Software\\PassThruSupport.05.00"), compared case-insensitively
// as the Windows registry does. On Linux a key is a folder under registryRoot() and its values
// live in one human-readable text file inside it. A key opened without `writable` refuses every
// change (false / nullptr), as a key opened for reading does on Windows.
// A key's values file must be a regular file of at most 64 KiB; any other (a link to /dev/zero, a
// runaway file) is reported (file_problems.h) and the key reads as having no values and refuses
// changes. Texts cannot hold a zero byte: writeString refuses one, and a stored text holding one
// reads as absent.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hx::platform {

struct RegistryValue {
    std::string name;
    std::variant<std::string, uint32_t> data; // REG_SZ or REG_DWORD
};

class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // Name of the subkey at index (0-based, stable order), or nullopt past the end.
    virtual std::optional<std::string> subkeyName(uint32_t index) const = 0;
    virtual std::unique_ptr<RegistryKey> openSubkey(std::string_view relativePath,
                                                    bool writable = false) const = 0;
    virtual std::unique_ptr<RegistryKey> createSubkey(std::string_view relativePath) = 0;
    // Deletes a subkey and everything below it; false if it did not exist or could not be removed.
    virtual bool deleteSubkeyTree(std::string_view relativePath) = 0;

    // nullopt when the value is absent or of the other type.
    virtual std::optional<std::string> readString(std::string_view name) const = 0;
    virtual std::optional<uint32_t> readDword(std::string_view name) const = 0;
    virtual std::vector<RegistryValue> values() const = 0;

    virtual bool writeString(std::string_view name, std::string_view value) = 0;
    virtual bool writeDword(std::string_view name, uint32_t value) = 0;
    virtual bool deleteValue(std::string_view name) = 0;
};

// Opens a key below HKEY_LOCAL_MACHINE; nullptr when it does not exist (or cannot be opened).
std::unique_ptr<RegistryKey> openLocalMachineKey(std::string_view path, bool writable = false);
// Opens or creates a key below HKEY_LOCAL_MACHINE, with every missing parent.
std::unique_ptr<RegistryKey> createLocalMachineKey(std::string_view path);

// Linux: $HX_REGISTRY_ROOT, else /var/lib/ktazelmo/registry.
std::filesystem::path registryRoot();

} // namespace hx::platform
