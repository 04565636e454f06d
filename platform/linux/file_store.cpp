#include "file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace hx::platform::detail {

std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t maxBytes,
                                         std::string_view kind) {
    const auto refuse = [&](std::string_view why) { return refuseSmallFile(path, kind, why); };
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return std::nullopt;
    }
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(facts.st_mode)) {
        return refuse("is not a regular file");
    }
    const std::string tooLarge = tooLargeReason(maxBytes);
    if (static_cast<uintmax_t>(facts.st_size) > maxBytes) {
        return refuse(tooLarge);
    }
    std::string content;
    content.reserve(static_cast<size_t>(facts.st_size));
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // The file may grow while it is read; the limit holds all the same.
            if (static_cast<size_t>(n) > maxBytes - content.size()) {
                return refuse(tooLarge);
            }
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool replaceFileContent(const std::filesystem::path& path, std::string_view content) {
    // A name of its own per writer, so two processes can never share a half-written file.
    static std::atomic<unsigned> counter{0};
    auto temp = path;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return false;
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::unlink(temp.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // On disk before the rename, so a crash leaves the old content or the new, never an empty file.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

FolderLock::FolderLock(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.valid()) {
        return;
    }
    // Holders keep the lock only for one small rewrite; a bounded wait keeps a hung process
    // from hanging every other writer with it.
    constexpr int attempts = 1000;
    for (int i = 0; i < attempts; ++i) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        ::usleep(2000);
    }
    fd_.reset();
}

} // namespace hx::platform::detail
