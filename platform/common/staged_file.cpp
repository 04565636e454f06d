/*
 * Implements StagedFile, which writes new content into a file that is not yet visible under the
 * target's name. create prefers an unnamed file in the target's folder and otherwise claims a
 * fresh temporary name beside the target. write and discard work on the descriptor held in fd_,
 * and the destructor calls discard.
 */
#include "hx/platform/staged_file.h"

#include <atomic>
#include <string>

#include "hx/platform/system.h"
#include "staged_file_io.h"

namespace hx::platform {

namespace detail {

std::filesystem::path stagedTemporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> serial{0};
    auto name = target;
    // A process id and a per-process counter keep names apart: the first name process 1234 makes
    // for a.ini is a.ini.part1234-0.
    name += ".part" + std::to_string(processId()) + "-" + std::to_string(serial.fetch_add(1));
    return name;
}

} // namespace detail

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::create(const std::filesystem::path& target) {
    discard();
    const int fd = detail::stagedOpenUnnamed(target.has_parent_path() ? target.parent_path()
                                                                      : std::filesystem::path("."));
    if (fd >= 0) {
        fd_ = fd;
        target_ = target;
        return true;
    }
    // No unnamed files here (or no such folder, which the named attempt reports the same way).
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = detail::stagedTemporaryName(target);
        bool taken = false;
        const int named = detail::stagedCreateNamed(name, taken);
        if (named >= 0) {
            fd_ = named;
            target_ = target;
            temporaryName_ = std::move(name);
            return true;
        }
        // Only a name collision is worth another try; any other failure ends create at once.
        if (!taken) {
            return false;
        }
    }
    return false;
}

bool StagedFile::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && fd_ >= 0) {
        const long long n = detail::stagedWrite(fd_, p, size);
        // Zero bytes written counts as a failure, which keeps the loop from spinning.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    // Calling write with no open file fails unless there is nothing to write.
    return size == 0;
}

void StagedFile::discard() {
    if (fd_ < 0) {
        return;
    }
    detail::stagedClose(fd_);
    fd_ = -1;
    // Only the named fallback records a name, so only then is there something to remove.
    if (!temporaryName_.empty()) {
        detail::stagedRemove(temporaryName_);
        temporaryName_.clear();
    }
}

} // namespace hx::platform
