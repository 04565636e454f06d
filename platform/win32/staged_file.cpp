// Windows has no unnamed files: the staged file is written under a temporary name beside the
// target and renamed over it on commit.
#include "hx/platform/staged_file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "../common/staged_file_io.h"

namespace hx::platform {

namespace detail {

int stagedOpenUnnamed(const std::filesystem::path&) {
    return -1;
}

// _O_EXCL makes the create fail when the name already exists, and taken reports just that case
// (EEXIST). _SH_DENYWR keeps other writers out while it is open, and _O_NOINHERIT keeps it out of
// started programs.
int stagedCreateNamed(const std::filesystem::path& name, bool& taken) {
    int fd = -1;
    const errno_t error =
        ::_wsopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                    _S_IREAD | _S_IWRITE);
    taken = error == EEXIST;
    return error == 0 ? fd : -1;
}

long long stagedWrite(int fd, const char* data, size_t size) {
    // _write takes an unsigned count, so each call writes at most 1 GiB and a larger buffer gives
    // a short write.
    return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

bool stagedClose(int fd) {
    return ::_close(fd) == 0;
}

void stagedRemove(const std::filesystem::path& name) {
    ::DeleteFileW(name.c_str());
}

} // namespace detail

bool StagedFile::commit() {
    if (fd_ < 0) {
        return false;
    }
    const bool closed = ::_close(fd_) == 0;
    // Cleared even when the close fails, so a second commit returns false.
    fd_ = -1;
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to disk.
    const bool placed = closed && ::MoveFileExW(temporaryName_.c_str(), target_.c_str(),
                                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!placed) {
        // On any failure the temporary is deleted and the target is left as it was.
        detail::stagedRemove(temporaryName_);
    }
    temporaryName_.clear();
    return placed;
}

} // namespace hx::platform
