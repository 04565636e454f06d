#pragma once
// A minimal library-side client of the router link and the VNI link, built on the wire library,
// for driving the engine over real loopback sockets.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hx/platform/socket.h"
#include "hx/wire/codes.h"
#include "hx/wire/router.h"
#include "hx/wire/vni.h"

namespace hx::engine::test {

using namespace std::chrono_literals;

struct RawFrame {
    enum class Kind { Whole, BadChecksum, Truncated, Closed, Silent } kind = Kind::Silent;
    wire::Bytes bytes; // what arrived of the frame
    uint8_t type() const { return bytes.empty() ? 0 : bytes[0]; }
    wire::ByteView payload() const;
};

class FrameConnection {
public:
    explicit FrameConnection(uint16_t port);
    bool connected() const { return socket_ != nullptr; }
    bool send(wire::ByteView frame);
    // The next frame; Silent when nothing at all arrived within timeout, Truncated when a frame
    // started but did not complete.
    RawFrame receive(std::chrono::milliseconds timeout);
    void close() { socket_.reset(); }

private:
    std::unique_ptr<platform::StreamSocket> socket_;
};

class RouterClient {
public:
    explicit RouterClient(uint16_t port) : link_(port) {}
    bool connected() const { return link_.connected(); }
    std::optional<wire::DiscoveryResult> discover(uint8_t filter, std::string_view productId = "8139");
    std::optional<wire::OpenResult> open(wire::PortType type, std::string_view name);
    std::optional<uint8_t> close();
    FrameConnection& link() { return link_; }

private:
    FrameConnection link_;
};

struct Reply {
    wire::VniHeader header;
    wire::Bytes data;
};

class VniClient {
public:
    explicit VniClient(uint16_t port) : link_(port) {}
    bool connected() const { return link_.connected(); }
    // Sends a request with the next sequence number (1..255) from the current client id.
    uint8_t send(uint8_t command, uint8_t destination, wire::ByteView data = {});
    bool sendWithSequence(uint8_t command, uint8_t sequence, uint8_t destination, wire::ByteView data = {});
    // The next whole, valid VNI message (frames that do not check out count as nothing).
    std::optional<Reply> receive(std::chrono::milliseconds timeout = 2000ms);
    // send + receive.
    std::optional<Reply> call(uint8_t command, uint8_t destination, wire::ByteView data = {});
    std::optional<Reply> control(uint8_t code, wire::ByteView extra = {});
    // Registers and keeps the client id; false when the reply is not 253.
    bool registerClient();
    std::optional<uint8_t> openModule(uint8_t type, uint8_t resource = 0);

    uint8_t clientId = wire::kUnassignedClientId;
    FrameConnection& link() { return link_; }

private:
    FrameConnection link_;
    uint8_t sequence_ = 0;
};

// A router client that opened the named device and a VNI client connected to its link.
struct OpenedDevice {
    std::unique_ptr<RouterClient> router;
    std::unique_ptr<VniClient> vni;
};
std::optional<OpenedDevice> openDevice(uint16_t routerPort, wire::PortType type, std::string_view name);

} // namespace hx::engine::test
