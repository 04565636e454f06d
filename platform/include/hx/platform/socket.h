#pragma once
// Stream sockets: TCP on the loopback address and local (UNIX-domain) sockets by path.
// All waits are bounded by the time-out given; nullopt waits without limit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "hx/platform/sync.h"

namespace hx::platform {

enum class IoStatus { Ok, Timeout, Closed, Error };

struct IoResult {
    IoStatus status;
    size_t bytes; // bytes moved before the status was reached
};

class StreamSocket {
public:
    virtual ~StreamSocket() = default; // closes once
    // Sends every byte or fails; safe to call from several threads (sends are serialised).
    virtual IoResult sendAll(std::span<const std::byte> data, std::optional<Millis> timeout) = 0;
    // Receives exactly data.size() bytes, or reports how far it got.
    virtual IoResult recvExact(std::span<std::byte> data, std::optional<Millis> timeout) = 0;
    // Receives whatever is available (at least one byte), up to data.size().
    virtual IoResult recvSome(std::span<std::byte> data, std::optional<Millis> timeout) = 0;
    // Ends both directions so that a thread blocked in recv wakes with Closed.
    virtual void shutdown() = 0;
};

class StreamListener {
public:
    virtual ~StreamListener() = default;
    virtual std::unique_ptr<StreamSocket> accept(std::optional<Millis> timeout) = 0;
    // Wakes a thread blocked in accept (it returns nullptr), refuses further accepts and stops
    // listening, so that new clients are refused.
    virtual void shutdown() = 0;
    virtual uint16_t port() const = 0; // TCP only
};

// TCP client to 127.0.0.1:port; nullptr when the connection is refused (at once) or not
// established within timeout.
std::unique_ptr<StreamSocket> connectLoopback(uint16_t port, Millis timeout);
// TCP listener bound to 127.0.0.1 only; port 0 picks a free port. nullptr when it cannot bind.
std::unique_ptr<StreamListener> listenLoopback(uint16_t port);

// Local sockets by path (the router server's activation channel). listenLocal replaces a stale
// socket file but refuses (nullptr) while another listener holds the path (a lock file beside it,
// "<path>.lock", says so); the socket file is removed again when the listener is destroyed.
std::unique_ptr<StreamSocket> connectLocal(const std::filesystem::path& path, Millis timeout);
std::unique_ptr<StreamListener> listenLocal(const std::filesystem::path& path);

} // namespace hx::platform
