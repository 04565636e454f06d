// Stream sockets over Winsock. Every blocking step is a select() on the socket plus a wake
// socket (a loopback datagram socket that sends to itself), so shutdown() ends a wait in another
// thread at once and every wait has its limit. select() is level-triggered, so a sender and a
// receiver waiting on one socket at the same time never take each other's readiness away.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "../common/loopback_address.h"
#include "../common/polled_stream.h"
#include "hx/platform/socket.h"
#include "unique_handle.h"

namespace hx::platform {

namespace {

using detail::loopbackAddress;

class Winsock {
public:
    Winsock() { ready_ = ::WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~Winsock() {
        if (ready_) {
            ::WSACleanup();
        }
    }
    bool ready() const { return ready_; }

private:
    WSADATA data_{};
    bool ready_ = false;
};

bool winsockReady() {
    static Winsock winsock;
    return winsock.ready();
}

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET s) : socket_(s) {}
    ~UniqueSocket() { reset(); }
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            reset();
            socket_ = std::exchange(other.socket_, INVALID_SOCKET);
        }
        return *this;
    }
    SOCKET get() const { return socket_; }
    bool valid() const { return socket_ != INVALID_SOCKET; }
    void reset() {
        if (socket_ != INVALID_SOCKET) {
            ::closesocket(std::exchange(socket_, INVALID_SOCKET));
        }
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Not inherited by started programs: a child must not keep our connections open.
UniqueSocket makeSocket(int type, int protocol) {
    if (!winsockReady()) {
        return {};
    }
    return UniqueSocket(
        ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// A datagram socket connected to itself: one datagram makes it readable for good.
class WakeSocket {
public:
    WakeSocket() {
        UniqueSocket s = makeSocket(SOCK_DGRAM, IPPROTO_UDP);
        if (!s.valid()) {
            return;
        }
        sockaddr_in address = loopbackAddress(0);
        int length = sizeof address;
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !setNonBlocking(s.get())) {
            return;
        }
        socket_ = std::move(s);
    }
    bool valid() const { return socket_.valid(); }
    SOCKET get() const { return socket_.get(); }
    void fire() {
        const char byte = 1;
        ::send(socket_.get(), &byte, 1, 0);
    }

private:
    UniqueSocket socket_;
};

using detail::Deadline;
using detail::Ready;
using detail::Step;
using detail::Want;

Ready selectReady(SOCKET s, Want want, SOCKET wake, const Deadline& deadline) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(wake, &readable);
    FD_SET(s, want == Want::Read ? &readable : &writable);
    // A connect that fails is reported in the exception set, not as writable.
    FD_SET(s, &failed);
    std::optional<timeval> left;
    if (const auto rest = deadline.left()) {
        left.emplace();
        left->tv_sec = static_cast<long>(rest->count() / 1'000'000);
        left->tv_usec = static_cast<long>(rest->count() % 1'000'000);
    }
    const int n = ::select(0, &readable, &writable, &failed, left ? &*left : nullptr);
    if (n < 0) {
        return Ready::Failed;
    }
    if (FD_ISSET(wake, &readable)) {
        return Ready::Woken;
    }
    if (n == 0) {
        return Ready::Timeout;
    }
    // Errors count as ready: the next send or recv reports them.
    return Ready::Yes;
}

// The step a send or recv that moved nothing took, from the thread's last Winsock error.
Step failedStep(int n) {
    const int err = ::WSAGetLastError();
    if (n < 0 && err == WSAEWOULDBLOCK) {
        return {Step::WouldBlock};
    }
    const bool disconnect = err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN ||
                            err == WSAESHUTDOWN || err == WSAENETRESET;
    return {disconnect ? Step::Disconnected : Step::Failed};
}

// Winsock takes an int length per call.
int chunk(size_t size) {
    return static_cast<int>(std::min<size_t>(size, 1 << 30));
}

class WinsockStream final : public detail::PolledStream {
public:
    explicit WinsockStream(UniqueSocket s) : socket_(std::move(s)) {}
    bool valid() const { return socket_.valid() && wake_.valid(); }

private:
    Step trySend(std::span<const std::byte> data) override {
        const int n =
            ::send(socket_.get(), reinterpret_cast<const char*>(data.data()), chunk(data.size()), 0);
        return n > 0 ? Step{Step::Moved, static_cast<size_t>(n)} : failedStep(n);
    }

    Step tryRecv(std::span<std::byte> data) override {
        const int n = ::recv(socket_.get(), reinterpret_cast<char*>(data.data()), chunk(data.size()), 0);
        if (n > 0) {
            return {Step::Moved, static_cast<size_t>(n)};
        }
        return n == 0 ? Step{Step::Ended} : failedStep(n);
    }

    Ready waitReady(Want want, const Deadline& deadline) override {
        return selectReady(socket_.get(), want, wake_.get(), deadline);
    }

    void stop() override {
        ::shutdown(socket_.get(), SD_BOTH);
        wake_.fire();
    }

    UniqueSocket socket_;
    WakeSocket wake_;
};

void setNoDelay(SOCKET s) {
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

std::unique_ptr<StreamSocket> wrapSocket(UniqueSocket s) {
    if (!s.valid() || !setNonBlocking(s.get())) {
        return nullptr;
    }
    setNoDelay(s.get());
    auto stream = std::make_unique<WinsockStream>(std::move(s));
    return stream->valid() ? std::move(stream) : nullptr;
}

class WinsockListener final : public StreamListener {
public:
    WinsockListener(UniqueSocket s, uint16_t port) : socket_(std::move(s)), port_(port) {}
    bool valid() const { return wake_.valid(); }

    std::unique_ptr<StreamSocket> accept(std::optional<Millis> timeout) override {
        // Held while the listening socket is in use, so shutdown() closes it only between waits.
        std::unique_lock lock(acceptMutex_);
        const Deadline deadline(timeout);
        for (;;) {
            if (shut_.load() || !socket_.valid()) {
                return nullptr;
            }
            UniqueSocket client(::accept(socket_.get(), nullptr, nullptr));
            if (client.valid()) {
                return wrapSocket(std::move(client));
            }
            const int err = ::WSAGetLastError();
            // A connection that went away before accept() is not the listener's failure.
            if (err == WSAECONNRESET || err == WSAEINTR) {
                continue;
            }
            if (err != WSAEWOULDBLOCK) {
                return nullptr;
            }
            if (selectReady(socket_.get(), Want::Read, wake_.get(), deadline) != Ready::Yes) {
                return nullptr;
            }
        }
    }

    void shutdown() override {
        shut_.store(true);
        wake_.fire();
        // Closing the socket stops listening, so a client that comes now is refused at once
        // instead of waiting in a queue that nobody serves.
        std::unique_lock lock(acceptMutex_);
        socket_.reset();
    }

    uint16_t port() const override { return port_; }

private:
    std::mutex acceptMutex_;
    UniqueSocket socket_;
    WakeSocket wake_;
    const uint16_t port_;
    std::atomic<bool> shut_{false};
};

// Where connectLocal finds the listener: the local path holds the loopback port it listens on.
std::optional<uint16_t> readPortFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    unsigned port = 0;
    if (!(in >> port) || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

// A local listener: a loopback listener whose port is written to the path, with the path's lock
// file held open without sharing for as long as it lives (the kernel closes it if we die).
class LocalListener final : public StreamListener {
public:
    LocalListener(std::unique_ptr<StreamListener> inner, std::filesystem::path path,
                  detail::UniqueHandle lock)
        : inner_(std::move(inner)), path_(std::move(path)), lock_(std::move(lock)) {}
    ~LocalListener() override {
        std::error_code error;
        std::filesystem::remove(path_, error);
    }
    std::unique_ptr<StreamSocket> accept(std::optional<Millis> timeout) override {
        return inner_->accept(timeout);
    }
    void shutdown() override { inner_->shutdown(); }
    uint16_t port() const override { return 0; }

private:
    std::unique_ptr<StreamListener> inner_;
    std::filesystem::path path_;
    detail::UniqueHandle lock_; // released after the port file is gone (members die after the body)
};

} // namespace

std::unique_ptr<StreamSocket> connectLoopback(uint16_t port, Millis timeout) {
    UniqueSocket s = makeSocket(SOCK_STREAM, IPPROTO_TCP);
    if (!s.valid() || !setNonBlocking(s.get())) {
        return nullptr;
    }
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            return nullptr;
        }
        WakeSocket never;
        if (!never.valid() ||
            selectReady(s.get(), Want::Write, never.get(), Deadline(timeout)) != Ready::Yes) {
            return nullptr;
        }
        int err = 0;
        int length = sizeof err;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length) != 0 ||
            err != 0) {
            return nullptr;
        }
    }
    return wrapSocket(std::move(s));
}

std::unique_ptr<StreamListener> listenLoopback(uint16_t port) {
    UniqueSocket s = makeSocket(SOCK_STREAM, IPPROTO_TCP);
    if (!s.valid()) {
        return nullptr;
    }
    // Nobody else may bind the port while we hold it, not even with SO_REUSEADDR.
    const BOOL on = TRUE;
    ::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address = loopbackAddress(port);
    int length = sizeof address;
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(s.get(), SOMAXCONN) != 0 || !setNonBlocking(s.get())) {
        return nullptr;
    }
    auto listener = std::make_unique<WinsockListener>(std::move(s), ntohs(address.sin_port));
    return listener->valid() ? std::move(listener) : nullptr;
}

std::unique_ptr<StreamSocket> connectLocal(const std::filesystem::path& path, Millis timeout) {
    const auto port = readPortFile(path);
    return port ? connectLoopback(*port, timeout) : nullptr;
}

std::unique_ptr<StreamListener> listenLocal(const std::filesystem::path& path) {
    // A path whose lock is free is stale and may be replaced; one whose lock is held belongs to a
    // live listener.
    auto lockPath = path;
    lockPath += ".lock";
    detail::UniqueHandle lock(::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                                            nullptr));
    if (!lock.valid()) {
        return nullptr;
    }
    auto inner = listenLoopback(0);
    if (!inner) {
        return nullptr;
    }
    auto temp = path;
    temp += ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << inner->port() << "\n";
        if (!out.flush()) {
            return nullptr;
        }
    }
    if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::error_code error;
        std::filesystem::remove(temp, error);
        return nullptr;
    }
    return std::make_unique<LocalListener>(std::move(inner), path, std::move(lock));
}

} // namespace hx::platform
