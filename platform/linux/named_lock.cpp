// The named mutex and the process flag: an exclusive flock on a file in the runtime folder.
// The kernel drops the lock with the last descriptor, so a holder that dies releases it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "hx/platform/named.h"
#include "runtime_files.h"
#include "unique_fd.h"

namespace hx::platform {

namespace {

using detail::UniqueFd;

// Appends the parts one by one: GCC 12 at -O3 warns falsely about "text" + std::string temporaries.
template <typename... Parts> std::string concat(const Parts&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
}

std::string quoted(const std::filesystem::path& path) {
    return concat("\"", path.string(), "\"");
}

std::string systemError(int error) {
    return std::strerror(error);
}

// What makes the runtime folder unfit for named objects, or nullopt when it is fit.
std::optional<std::string> folderProblem(const std::filesystem::path& dir) {
    struct stat facts {};
    if (::lstat(dir.c_str(), &facts) != 0) {
        return concat("runtime folder ", quoted(dir), " cannot be made: ", systemError(errno));
    }
    if (!S_ISDIR(facts.st_mode)) {
        return concat("runtime folder ", quoted(dir), " is not a folder");
    }
    if (facts.st_uid != ::geteuid()) {
        return concat("runtime folder ", quoted(dir), " belongs to another user");
    }
    if ((facts.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.st_mode & 07777));
        return concat("runtime folder ", quoted(dir), " can be written by other users (mode ", mode, ")");
    }
    return std::nullopt;
}

struct LockFile {
    UniqueFd fd;
    std::string problem; // why there is no fd
};

LockFile openLockFile(std::string_view kind, std::string_view name) {
    const auto path = detail::runtimeObjectPath(kind, name);
    if (!path) {
        if (auto problem = folderProblem(runtimeDirectory())) {
            return {{}, *problem};
        }
        return {{}, concat(kind, " name \"", name, "\" is too long")};
    }
    UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ELOOP) {
            return {{}, concat("lock file ", quoted(*path), " is a symbolic link")};
        }
        return {{}, concat("lock file ", quoted(*path), " cannot be opened: ", systemError(error))};
    }
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0) {
        return {{}, concat("lock file ", quoted(*path), " cannot be examined: ", systemError(errno))};
    }
    if (!S_ISREG(facts.st_mode)) {
        return {{}, concat("lock file ", quoted(*path), " is not a regular file")};
    }
    if (facts.st_uid != ::geteuid()) {
        return {{}, concat("lock file ", quoted(*path), " belongs to another user")};
    }
    return {std::move(fd), {}};
}

enum class TryLock { Taken, Held, Failed };

// Each call opens the file anew: flock conflicts between open file descriptions, so a second
// lock attempt in this same process is refused as one from another process would be.
TryLock tryLock(int fd, int operation, int* error) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return TryLock::Taken;
        }
        if (errno == EWOULDBLOCK) {
            return TryLock::Held;
        }
        if (errno != EINTR) {
            *error = errno;
            return TryLock::Failed;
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

struct ExclusiveLock {
    UniqueFd fd;
    NamedLockFailure failure = NamedLockFailure::None;
    std::string reason;
};

ExclusiveLock lockExclusive(std::string_view kind, std::string_view name, Millis timeout) {
    LockFile file = openLockFile(kind, name);
    if (!file.fd.valid()) {
        return {{}, NamedLockFailure::Unusable, std::move(file.problem)};
    }
    // flock has no timed form; a holder keeps the mutex for a long time, so retrying at a
    // modest pace until the limit costs nothing noticeable.
    constexpr Millis retryPace{5};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int error = 0;
        switch (tryLock(file.fd.get(), LOCK_EX, &error)) {
        case TryLock::Taken:
            return {std::move(file.fd), NamedLockFailure::None, {}};
        case TryLock::Failed:
            return {{},
                    NamedLockFailure::Unusable,
                    concat(kind, " \"", name, "\" cannot be locked: ", systemError(error))};
        case TryLock::Held:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return {{}, NamedLockFailure::HeldByAnother, {}};
        }
        std::this_thread::sleep_for(retryPace);
    }
}

} // namespace

NamedMutexAttempt tryAcquireNamedMutex(std::string_view name, Millis timeout) {
    ExclusiveLock lock = lockExclusive("mutex", name, timeout);
    if (!lock.fd.valid()) {
        return {nullptr, lock.failure, std::move(lock.reason)};
    }
    return {std::make_unique<FileLockHolder>(std::move(lock.fd)), NamedLockFailure::None, {}};
}

std::unique_ptr<NamedMutex> acquireNamedMutex(std::string_view name, Millis timeout) {
    return tryAcquireNamedMutex(name, timeout).mutex;
}

ProcessFlagAttempt tryClaimProcessFlag(std::string_view name) {
    ExclusiveLock lock = lockExclusive("flag", name, Millis{0});
    if (!lock.fd.valid()) {
        return {nullptr, lock.failure, std::move(lock.reason)};
    }
    return {std::make_unique<FileLockHolder>(std::move(lock.fd)), NamedLockFailure::None, {}};
}

std::unique_ptr<ProcessFlagClaim> claimProcessFlag(std::string_view name) {
    return tryClaimProcessFlag(name).claim;
}

bool isProcessFlagClaimed(std::string_view name) {
    LockFile file = openLockFile("flag", name);
    if (!file.fd.valid()) {
        return false;
    }
    // A shared lock is refused exactly while someone holds the exclusive one.
    int error = 0;
    return tryLock(file.fd.get(), LOCK_SH, &error) == TryLock::Held;
}

std::optional<std::string> namedObjectsProblem() {
    return folderProblem(runtimeDirectory());
}

} // namespace hx::platform
