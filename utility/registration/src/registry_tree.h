#pragma once
// Small walks over registry keys shared by the registrations.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/platform/registry.h"

namespace hx::utility::detail {

std::vector<std::string> subkeyNames(const platform::RegistryKey& key);
// The first subkey (in enumeration order) that `match` accepts.
std::optional<std::string>
findSubkey(const platform::RegistryKey& parent,
           const std::function<bool(const std::string& name, const platform::RegistryKey& key)>& match);
// True when the key's value `name` is the text `expected` (exact comparison).
bool hasText(const platform::RegistryKey& key, std::string_view name, std::string_view expected);
// Case-insensitive "begins with", as key names compare.
bool startsWithName(std::string_view name, std::string_view prefix);
// "<prefix><n>" with the lowest n from 1 that no subkey uses yet.
std::string nextFreeName(const platform::RegistryKey& parent, std::string_view prefix);
// Deletes the subkey only when it has no subkeys and no values beyond `ownValues` (values this
// system wrote there). Shared keys are never deleted with what others keep in them.
void deleteIfEmpty(platform::RegistryKey& parent, std::string_view name,
                   std::initializer_list<std::string_view> ownValues = {});

} // namespace hx::utility::detail
