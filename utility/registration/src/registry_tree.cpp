/*
 * Helpers over platform::RegistryKey that the registrations share for finding, naming and pruning
 * keys. Each helper opens subkeys by name as it goes, so it sees the registry as it is at the
 * moment of the call. subkeyNames takes a snapshot of the names first, so callers can delete keys
 * while walking the list.
 */
#include "registry_tree.h"

#include <algorithm>
#include <cctype>

namespace hx::utility::detail {

std::vector<std::string> subkeyNames(const platform::RegistryKey& key) {
    std::vector<std::string> names;
    // Enumerates by index until subkeyName returns no name for that index.
    for (uint32_t index = 0;; ++index) {
        auto name = key.subkeyName(index);
        if (!name)
            return names;
        names.push_back(std::move(*name));
    }
}

std::optional<std::string>
findSubkey(const platform::RegistryKey& parent,
           const std::function<bool(const std::string& name, const platform::RegistryKey& key)>& match) {
    for (auto& name : subkeyNames(parent)) {
        const auto key = parent.openSubkey(name);
        // A subkey that cannot be opened is skipped rather than ending the search.
        if (key && match(name, *key))
            return std::move(name);
    }
    return std::nullopt;
}

bool hasText(const platform::RegistryKey& key, std::string_view name, std::string_view expected) {
    const auto value = key.readString(name);
    return value && *value == expected;
}

bool startsWithName(std::string_view name, std::string_view prefix) {
    // For example, "vendor3" begins with "Vendor"; an empty prefix matches every name.
    return name.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string nextFreeName(const platform::RegistryKey& parent, std::string_view prefix) {
    // Tries names in turn from 1, so gaps are reused: with Vendor1 and Vendor3 present it returns
    // Vendor2.
    for (unsigned number = 1;; ++number) {
        std::string name = std::string(prefix) + std::to_string(number);
        if (!parent.openSubkey(name))
            return name;
    }
}

void deleteIfEmpty(platform::RegistryKey& parent, std::string_view name,
                   std::initializer_list<std::string_view> ownValues) {
    const auto key = parent.openSubkey(name);
    // A subkey at index 0 means the key is not empty.
    if (!key || key->subkeyName(0))
        return;
    for (const auto& value : key->values()) {
        const bool own = std::any_of(ownValues.begin(), ownValues.end(), [&](std::string_view n) {
            // Equal length plus a case-insensitive prefix match makes this a case-insensitive
            // equality test.
            return value.name.size() == n.size() && startsWithName(value.name, n);
        });
        if (!own)
            return;
    }
    // Checked empty just above: this removes the key alone, never anything of another vendor.
    parent.deleteSubkeyTree(name);
}

} // namespace hx::utility::detail
