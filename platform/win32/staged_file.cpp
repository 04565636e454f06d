// Windows has no unnamed files: the staged file is written under a temporary name beside the
// target and renamed over it on commit.
#include "hx/platform/staged_file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace hx::platform {

namespace {

std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    static std::atomic<unsigned> serial{0};
    auto name = target;
    name += ".part" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial.fetch_add(1));
    return name;
}

} // namespace

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::create(const std::filesystem::path& target) {
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = temporaryNameFor(target);
        int fd = -1;
        const errno_t error =
            ::_wsopen_s(&fd, name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (error == 0) {
            fd_ = fd;
            target_ = target;
            temporaryName_ = std::move(name);
            return true;
        }
        if (error != EEXIST) {
            return false;
        }
    }
    return false;
}

bool StagedFile::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && fd_ >= 0) {
        const unsigned part = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        const int n = ::_write(fd_, p, part);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

bool StagedFile::commit() {
    if (fd_ < 0) {
        return false;
    }
    const bool closed = ::_close(fd_) == 0;
    fd_ = -1;
    const bool placed = closed && ::MoveFileExW(temporaryName_.c_str(), target_.c_str(),
                                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!placed) {
        ::DeleteFileW(temporaryName_.c_str());
    }
    temporaryName_.clear();
    return placed;
}

void StagedFile::discard() {
    if (fd_ < 0) {
        return;
    }
    ::_close(fd_);
    fd_ = -1;
    if (!temporaryName_.empty()) {
        ::DeleteFileW(temporaryName_.c_str());
        temporaryName_.clear();
    }
}

} // namespace hx::platform
