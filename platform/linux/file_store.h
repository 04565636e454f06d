#pragma once
// Small text files that several processes read and rewrite: readers see either the old or
// the new content (the rewrite is a rename), and writers of one folder take turns.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace hx::platform::detail {

// The whole file, or nullopt when it does not exist or cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file's content in one step (temporary file in the same folder, then rename).
bool replaceFileContent(const std::filesystem::path& path, std::string_view content);

// An exclusive lock on a folder, held while the object lives; invalid when the folder cannot
// be opened or another holder keeps it for more than about two seconds. Serialises read-modify-write cycles
// between threads and processes.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

} // namespace hx::platform::detail
