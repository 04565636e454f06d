// Stream sockets over BSD sockets. Every blocking step is a poll() on the socket plus a wake
// descriptor, so shutdown() ends a wait in another thread at once and every wait has its limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "../common/loopback_address.h"
#include "../common/polled_stream.h"
#include "hx/platform/socket.h"
#include "unique_fd.h"

namespace hx::platform {

namespace {

using detail::Deadline;
using detail::UniqueFd;

using detail::loopbackAddress;
using detail::Ready;
using detail::Step;
using detail::Want;

// Waits until fd reports `events`, the wake descriptor fires, or the deadline passes.
Ready pollReady(int fd, short events, int wakeFd, const Deadline& deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, deadline.pollMillis());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Ready::Failed;
        }
        if (fds[1].revents != 0) {
            return Ready::Woken;
        }
        if (n == 0) {
            return Ready::Timeout;
        }
        // Errors and hang-ups count as ready: the next send or recv reports them.
        return Ready::Yes;
    }
}

// The step a failed send or recv took, from errno.
Step failedStep() {
    if (errno == EINTR) {
        return {Step::Again};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {Step::WouldBlock};
    }
    const bool disconnect = errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ESHUTDOWN;
    return {disconnect ? Step::Disconnected : Step::Failed};
}

UniqueFd makeWakeFd() {
    return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void fireWakeFd(int fd) {
    const uint64_t one = 1;
    // The counter only has to become non-zero; a failed write means it already is.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
}

class FdStreamSocket final : public detail::PolledStream {
public:
    FdStreamSocket(UniqueFd fd, UniqueFd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}

private:
    Step trySend(std::span<const std::byte> data) override {
        const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            return {Step::Moved, static_cast<size_t>(n)};
        }
        return n == 0 ? Step{Step::Failed} : failedStep();
    }

    Step tryRecv(std::span<std::byte> data) override {
        const ssize_t n = ::recv(fd_.get(), data.data(), data.size(), MSG_DONTWAIT);
        if (n > 0) {
            return {Step::Moved, static_cast<size_t>(n)};
        }
        return n == 0 ? Step{Step::Ended} : failedStep();
    }

    Ready waitReady(Want want, const Deadline& deadline) override {
        return pollReady(fd_.get(), want == Want::Read ? POLLIN : POLLOUT, wake_.get(), deadline);
    }

    void stop() override {
        ::shutdown(fd_.get(), SHUT_RDWR);
        fireWakeFd(wake_.get());
    }

    UniqueFd fd_;
    UniqueFd wake_;
};

void setNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::unique_ptr<StreamSocket> wrapSocket(UniqueFd fd) {
    UniqueFd wake = makeWakeFd();
    if (!fd.valid() || !wake.valid()) {
        return nullptr;
    }
    return std::make_unique<FdStreamSocket>(std::move(fd), std::move(wake));
}

// Connects a non-blocking socket, waiting at most timeout for the handshake.
std::unique_ptr<StreamSocket> connectWithin(int domain, const sockaddr* address, socklen_t length,
                                            Millis timeout) {
    UniqueFd fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        return nullptr;
    }
    if (::connect(fd.get(), address, length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            return nullptr;
        }
        const Deadline deadline(timeout);
        for (;;) {
            pollfd pfd{fd.get(), POLLOUT, 0};
            const int n = ::poll(&pfd, 1, deadline.pollMillis());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return nullptr;
            }
            break;
        }
        int err = 0;
        socklen_t errLength = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errLength) != 0 || err != 0) {
            return nullptr;
        }
    }
    if (domain == AF_INET) {
        setNoDelay(fd.get());
    }
    return wrapSocket(std::move(fd));
}

class FdStreamListener final : public StreamListener {
public:
    FdStreamListener(UniqueFd fd, UniqueFd wake, std::filesystem::path localPath, UniqueFd localLock)
        : fd_(std::move(fd)), wake_(std::move(wake)), localPath_(std::move(localPath)),
          localLock_(std::move(localLock)) {
        if (!localPath_.empty()) {
            struct stat facts {};
            if (::stat(localPath_.c_str(), &facts) == 0) {
                localInode_ = facts.st_ino;
                localDevice_ = facts.st_dev;
            }
        }
    }

    ~FdStreamListener() override {
        // Remove our socket file, but never one that a later listener has put in its place.
        struct stat facts {};
        if (!localPath_.empty() && ::stat(localPath_.c_str(), &facts) == 0 && facts.st_ino == localInode_ &&
            facts.st_dev == localDevice_) {
            ::unlink(localPath_.c_str());
        }
    }

    std::unique_ptr<StreamSocket> accept(std::optional<Millis> timeout) override {
        const Deadline deadline(timeout);
        for (;;) {
            if (shut_.load()) {
                return nullptr;
            }
            UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid()) {
                if (localPath_.empty()) {
                    setNoDelay(client.get());
                }
                return wrapSocket(std::move(client));
            }
            // A connection that went away before accept() is not the listener's failure.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return nullptr;
            }
            if (pollReady(fd_.get(), POLLIN, wake_.get(), deadline) != Ready::Yes) {
                return nullptr;
            }
        }
    }

    void shutdown() override {
        shut_.store(true);
        // The socket stops listening too: a client that comes now is refused at once instead
        // of waiting in a queue that nobody serves.
        ::shutdown(fd_.get(), SHUT_RDWR);
        fireWakeFd(wake_.get());
    }

    uint16_t port() const override {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (!localPath_.empty() ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return 0;
        }
        return ntohs(address.sin_port);
    }

private:
    UniqueFd fd_;
    UniqueFd wake_;
    std::filesystem::path localPath_;
    UniqueFd localLock_; // released after the socket file is gone (members die after the body)
    ino_t localInode_ = 0;
    dev_t localDevice_ = 0;
    std::atomic<bool> shut_{false};
};

std::optional<sockaddr_un> localAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must fit with its terminating zero; a truncated path would name another file.
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::unique_ptr<StreamListener> listenOn(UniqueFd fd, std::filesystem::path localPath = {},
                                         UniqueFd localLock = {}) {
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        return nullptr;
    }
    UniqueFd wake = makeWakeFd();
    if (!wake.valid()) {
        return nullptr;
    }
    return std::make_unique<FdStreamListener>(std::move(fd), std::move(wake), std::move(localPath),
                                              std::move(localLock));
}

} // namespace

std::unique_ptr<StreamSocket> connectLoopback(uint16_t port, Millis timeout) {
    const sockaddr_in address = loopbackAddress(port);
    return connectWithin(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, timeout);
}

std::unique_ptr<StreamListener> listenLoopback(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        return nullptr;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    return listenOn(std::move(fd));
}

std::unique_ptr<StreamSocket> connectLocal(const std::filesystem::path& path, Millis timeout) {
    const auto address = localAddress(path);
    if (!address) {
        return nullptr;
    }
    return connectWithin(AF_UNIX, reinterpret_cast<const sockaddr*>(&*address), sizeof *address, timeout);
}

std::unique_ptr<StreamListener> listenLocal(const std::filesystem::path& path) {
    const auto address = localAddress(path);
    if (!address) {
        return nullptr;
    }
    // The listener holds a lock beside its socket file for as long as it lives: a file whose lock
    // is free is stale and may be replaced, one whose lock is held belongs to a live server.
    // (Probing by connecting would leave a stray connection in the live server's queue.)
    auto lockPath = path;
    lockPath += ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return nullptr;
    }
    ::unlink(path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        return nullptr;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return nullptr;
    }
    ::chmod(path.c_str(), 0600);
    return listenOn(std::move(fd), path, std::move(lock));
}

} // namespace hx::platform
