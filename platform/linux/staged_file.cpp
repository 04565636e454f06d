// Staged files as unnamed files (O_TMPFILE) linked to their name on commit.
#include "hx/platform/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "../common/staged_file_io.h"

namespace hx::platform {

namespace {

// Gives the unnamed file `fd` the name `name`; false (errno set) when the name exists or the
// file cannot be linked.
bool linkUnnamed(int fd, const std::filesystem::path& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // Without /proc: the direct form, which needs a privilege most processes lack.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

} // namespace

namespace detail {

int stagedOpenUnnamed(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

int stagedCreateNamed(const std::filesystem::path& name, bool& taken) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    taken = fd < 0 && errno == EEXIST;
    return fd;
}

long long stagedWrite(int fd, const char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool stagedClose(int fd) {
    return ::close(fd) == 0;
}

void stagedRemove(const std::filesystem::path& name) {
    ::unlink(name.c_str());
}

} // namespace detail

bool StagedFile::commit() {
    if (fd_ < 0) {
        return false;
    }
    bool placed = false;
    if (temporaryName_.empty()) {
        placed = linkUnnamed(fd_, target_);
        if (!placed && errno == EEXIST) {
            // An older file of that name: link beside it, then replace it in one step.
            for (int attempt = 0; attempt < 100 && !placed; ++attempt) {
                const auto name = detail::stagedTemporaryName(target_);
                if (linkUnnamed(fd_, name)) {
                    placed = ::rename(name.c_str(), target_.c_str()) == 0;
                    if (!placed) {
                        ::unlink(name.c_str());
                        break;
                    }
                } else if (errno != EEXIST) {
                    break;
                }
            }
        }
    } else {
        placed = ::rename(temporaryName_.c_str(), target_.c_str()) == 0;
        if (placed) {
            temporaryName_.clear();
        }
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
    }
    if (placed && !closed) {
        ::unlink(target_.c_str());
        placed = false;
    }
    return placed;
}

} // namespace hx::platform
