// The named mutex and the process flag: an exclusive flock on a file in the runtime folder.
// The kernel drops the lock with the last descriptor, so a holder that dies releases it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "hx/platform/named.h"
#include "runtime_files.h"
#include "unique_fd.h"

namespace hx::platform {

namespace {

using detail::UniqueFd;

UniqueFd openLockFile(std::string_view kind, std::string_view name) {
    const auto path = detail::runtimeObjectPath(kind, name);
    if (!path) {
        return {};
    }
    UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat facts {};
    if (!fd.valid() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
        facts.st_uid != ::geteuid()) {
        return {};
    }
    return fd;
}

// Each call opens the file anew: flock conflicts between open file descriptions, so a second
// lock attempt in this same process is refused as one from another process would be.
bool tryLock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

class FileLockHolder final : public NamedMutex, public ProcessFlagClaim {
public:
    explicit FileLockHolder(UniqueFd fd) : fd_(std::move(fd)) {}
    // Closing the descriptor releases the lock.

private:
    UniqueFd fd_;
};

UniqueFd lockExclusive(std::string_view kind, std::string_view name, Millis timeout) {
    UniqueFd fd = openLockFile(kind, name);
    if (!fd.valid()) {
        return {};
    }
    // flock has no timed form; a holder keeps the mutex for a long time, so retrying at a
    // modest pace until the limit costs nothing noticeable.
    constexpr Millis retryPace{5};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (tryLock(fd.get(), LOCK_EX)) {
            return fd;
        }
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(retryPace);
    }
}

} // namespace

std::unique_ptr<NamedMutex> acquireNamedMutex(std::string_view name, Millis timeout) {
    UniqueFd fd = lockExclusive("mutex", name, timeout);
    if (!fd.valid()) {
        return nullptr;
    }
    return std::make_unique<FileLockHolder>(std::move(fd));
}

std::unique_ptr<ProcessFlagClaim> claimProcessFlag(std::string_view name) {
    UniqueFd fd = lockExclusive("flag", name, Millis{0});
    if (!fd.valid()) {
        return nullptr;
    }
    return std::make_unique<FileLockHolder>(std::move(fd));
}

bool isProcessFlagClaimed(std::string_view name) {
    UniqueFd fd = openLockFile("flag", name);
    if (!fd.valid()) {
        return false;
    }
    // A shared lock is refused exactly while someone holds the exclusive one.
    return !tryLock(fd.get(), LOCK_SH);
}

} // namespace hx::platform
