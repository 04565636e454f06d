#pragma once
// What each backend supplies to the profile functions, which read and change the text the same
// way everywhere.
#include <filesystem>
#include <functional>

namespace hx::platform::detail {

// Calls `rewrite` while holding the lock under which writers of the profile file, in any thread
// or process, take turns; false, without calling it, when the lock cannot be had.
bool underProfileLock(const std::filesystem::path& file, const std::function<bool()>& rewrite);

// Whether something stands at the path that a write must not replace when it cannot be read.
bool profileFileExists(const std::filesystem::path& file);

} // namespace hx::platform::detail
