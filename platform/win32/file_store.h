#pragma once
// Small text files that several processes read and rewrite: readers see either the old or the
// new content (the rewrite is a rename), and writers of one file take turns.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "unique_handle.h"

namespace hx::platform::detail {

// The whole file, or nullopt when it does not exist or cannot be read. Only a plain file of at
// most maxBytes is read: anything else (a folder, a device, a link, a file grown far past what
// its kind ever holds) is reported through reportFileProblem, naming the file as `kind` and path,
// and read as nothing.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t maxBytes,
                                         std::string_view kind);

// Replaces the file's content in one step (temporary file in the same folder, then a rename).
bool replaceFileContent(const std::filesystem::path& path, std::string_view content);

// A machine-wide lock on one file's rewrites, held while the object lives; invalid when another
// holder keeps it for more than about two seconds.
class FileRewriteLock {
public:
    explicit FileRewriteLock(const std::filesystem::path& file);
    ~FileRewriteLock();
    FileRewriteLock(const FileRewriteLock&) = delete;
    FileRewriteLock& operator=(const FileRewriteLock&) = delete;
    bool held() const { return held_; }

private:
    UniqueHandle mutex_;
    bool held_ = false;
};

} // namespace hx::platform::detail
