#pragma once
// Small text files that several processes read and rewrite: readers see either the old or the
// new content (the rewrite is a rename). Each backend reads and replaces them with its own calls.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform::detail {

// The whole file, or nullopt when it does not exist or cannot be read. Only a regular file of at
// most maxBytes is read: anything else (a device, a FIFO, a folder, a file grown far past what its
// kind ever holds) is reported through reportFileProblem, naming the file as `kind` and path, and
// read as nothing, so it can neither grow the process without limit nor block it.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t maxBytes,
                                         std::string_view kind);

// Replaces the file's content in one step (temporary file in the same folder, then a rename).
bool replaceFileContent(const std::filesystem::path& path, std::string_view content);

// Reports why readSmallFile refuses the file; returns nullopt for the caller to hand on.
std::nullopt_t refuseSmallFile(const std::filesystem::path& path, std::string_view kind,
                               std::string_view why);

// The reason given for a file beyond maxBytes.
std::string tooLargeReason(size_t maxBytes);

} // namespace hx::platform::detail
