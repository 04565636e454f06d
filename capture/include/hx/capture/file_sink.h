#pragma once
// Where a capture's bytes go: a file, or whatever a test puts in its place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace hx::capture {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes every byte and hands them on (a file is flushed, so a reader sees whole records); the
    // reason when that failed.
    virtual std::optional<std::string> write(std::span<const uint8_t> bytes) = 0;
};

// Creates the file or empties it; nullptr, with the reason in `error`, when it cannot be opened.
std::unique_ptr<ByteSink> openFileSink(const std::filesystem::path& path, std::string& error);

} // namespace hx::capture
