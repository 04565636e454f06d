#pragma once
// Small text files that several processes read and rewrite; here, writers of one folder take
// turns.
#include <filesystem>

#include "../common/small_files.h"
#include "unique_fd.h"

namespace hx::platform::detail {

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
