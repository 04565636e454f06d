#pragma once
// Small text files that several processes read and rewrite; here, writers of one file take turns.
#include <filesystem>

#include "../common/small_files.h"
#include "unique_handle.h"

namespace hx::platform::detail {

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
