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

#include "hx/platform/mutex.h"
#include "hx/platform/socket.h"
#include "unique_handle.h"

namespace hx::platform {

namespace {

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

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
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

class Deadline {
public:
    explicit Deadline(std::optional<Millis> timeout) {
        if (timeout) {
            end_ = std::chrono::steady_clock::now() + *timeout;
        }
    }
    // nullopt waits without limit.
    std::optional<timeval> remaining() const {
        if (!end_) {
            return std::nullopt;
        }
        auto left =
            std::chrono::ceil<std::chrono::microseconds>(*end_ - std::chrono::steady_clock::now()).count();
        if (left < 0) {
            left = 0;
        }
        timeval tv{};
        tv.tv_sec = static_cast<long>(left / 1'000'000);
        tv.tv_usec = static_cast<long>(left % 1'000'000);
        return tv;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> end_;
};

enum class Want { Read, Write };
enum class Ready { Yes, Timeout, Woken, Failed };

Ready waitReady(SOCKET s, Want want, SOCKET wake, const Deadline& deadline) {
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
    auto left = deadline.remaining();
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

bool isDisconnect(int err) {
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN || err == WSAESHUTDOWN ||
           err == WSAENETRESET;
}

// Winsock takes an int length per call.
int chunk(size_t size) {
    return static_cast<int>(std::min<size_t>(size, 1 << 30));
}

class WinsockStream final : public StreamSocket {
public:
    explicit WinsockStream(UniqueSocket s) : socket_(std::move(s)) {}
    bool valid() const { return socket_.valid() && wake_.valid(); }

    IoResult sendAll(std::span<const std::byte> data, std::optional<Millis> timeout) override {
        MutexLock lock(sendMutex_);
        const Deadline deadline(timeout);
        size_t sent = 0;
        while (sent < data.size()) {
            if (shut_.load()) {
                return {IoStatus::Closed, sent};
            }
            const int n = ::send(socket_.get(), reinterpret_cast<const char*>(data.data() + sent),
                                 chunk(data.size() - sent), 0);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            const int err = ::WSAGetLastError();
            if (n < 0 && err == WSAEWOULDBLOCK) {
                if (auto status = waitStatus(Want::Write, deadline)) {
                    return {*status, sent};
                }
                continue;
            }
            return {isDisconnect(err) ? IoStatus::Closed : IoStatus::Error, sent};
        }
        return {IoStatus::Ok, sent};
    }

    IoResult recvExact(std::span<std::byte> data, std::optional<Millis> timeout) override {
        MutexLock lock(recvMutex_);
        const Deadline deadline(timeout);
        size_t got = 0;
        while (got < data.size()) {
            const IoResult part = recvOnce(data.subspan(got), deadline);
            got += part.bytes;
            if (part.status != IoStatus::Ok) {
                return {part.status, got};
            }
        }
        return {IoStatus::Ok, got};
    }

    IoResult recvSome(std::span<std::byte> data, std::optional<Millis> timeout) override {
        if (data.empty()) {
            return {IoStatus::Ok, 0};
        }
        MutexLock lock(recvMutex_);
        return recvOnce(data, Deadline(timeout));
    }

    void shutdown() override {
        shut_.store(true);
        ::shutdown(socket_.get(), SD_BOTH);
        wake_.fire();
    }

private:
    std::optional<IoStatus> waitStatus(Want want, const Deadline& deadline) {
        switch (waitReady(socket_.get(), want, wake_.get(), deadline)) {
        case Ready::Yes:
            return std::nullopt;
        case Ready::Timeout:
            return IoStatus::Timeout;
        case Ready::Woken:
            return IoStatus::Closed;
        case Ready::Failed:
            break;
        }
        return IoStatus::Error;
    }

    // One reader at a time: a second would take bytes out of the middle of the first one's message.
    IoResult recvOnce(std::span<std::byte> data, const Deadline& deadline) HX_REQUIRES(recvMutex_) {
        for (;;) {
            if (shut_.load()) {
                return {IoStatus::Closed, 0};
            }
            const int n = ::recv(socket_.get(), reinterpret_cast<char*>(data.data()), chunk(data.size()), 0);
            if (n > 0) {
                return {IoStatus::Ok, static_cast<size_t>(n)};
            }
            if (n == 0) {
                return {IoStatus::Closed, 0};
            }
            const int err = ::WSAGetLastError();
            if (err == WSAEWOULDBLOCK) {
                if (auto status = waitStatus(Want::Read, deadline)) {
                    return {*status, 0};
                }
                continue;
            }
            return {isDisconnect(err) ? IoStatus::Closed : IoStatus::Error, 0};
        }
    }

    UniqueSocket socket_;
    WakeSocket wake_;
    std::atomic<bool> shut_{false};
    Mutex sendMutex_;
    Mutex recvMutex_;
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
            if (waitReady(socket_.get(), Want::Read, wake_.get(), deadline) != Ready::Yes) {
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
        if (!never.valid() || waitReady(s.get(), Want::Write, never.get(), Deadline(timeout)) != Ready::Yes) {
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
