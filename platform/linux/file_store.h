#pragma once
// Small text files that several processes read and rewrite: readers see either the old or
// the new content (the rewrite is a rename), and writers of one folder take turns.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace hx::platform::detail {

// The whole file, or nullopt when it does not exist or cannot be read. Only a regular file of at
// most maxBytes is read: anything else (a link to /dev/zero, a FIFO, a file grown far past what
// its kind ever holds) is reported through reportFileProblem, naming the file as `kind` and path,
// and read as nothing, so it can neither grow the process without limit nor block it.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t maxBytes,
                                         std::string_view kind);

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
