#pragma once
// An output file that appears under its name only once it is complete.
#include <cstddef>
#include <filesystem>

namespace hx::platform {

// Written without a name (an unnamed file in the target's folder) and linked to its name on
// commit: a process that ends before, whether killed, interrupted or exiting, leaves nothing
// behind. Where the file system has no unnamed files, a temporary name beside the target
// ("<name>.partN") is used instead and removed by discard().
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the file that commit() will put at `target`; `target` itself is not touched.
    bool create(const std::filesystem::path& target);
    bool isOpen() const { return fd_ >= 0; }
    // True when the file has no name until commit().
    bool unnamed() const { return isOpen() && temporaryName_.empty(); }

    // Writes all of `size` bytes; false on an error.
    bool write(const void* data, size_t size);
    // Puts the file in place under its name (replacing an older file) and closes it.
    bool commit();
    // Closes the file and drops what was written.
    void discard();

private:
    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temporaryName_;
};

} // namespace hx::platform
