#pragma once
// The router link: the TCP connection to the router engine that discovers, opens and closes a
// device, with its reader thread. One request cycle at a time; the reader hands each result to the
// waiting caller.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "hx/passthru/device/link_log.h"
#include "hx/platform/socket.h"
#include "hx/wire/router.h"

namespace hx::passthru {

class RouterLink {
public:
    using Millis = std::chrono::milliseconds;

    enum class UpResult { Ok, NoConnection, NoReader };
    // Outcome of a wait for a result frame.
    enum class Wait { Arrived, TimedOut, LinkDown };

    explicit RouterLink(LinkLogSink log);
    ~RouterLink(); // stops the reader and closes the socket
    RouterLink(const RouterLink&) = delete;
    RouterLink& operator=(const RouterLink&) = delete;

    // The engine's router-link port from its profile file (default 7501).
    static uint16_t configuredPort();

    UpResult up(uint16_t port);
    bool isUp() const { return reader_.joinable(); }

    // Each send clears the previous result of its kind; false when the frame did not go out whole.
    bool sendDiscovery(uint8_t portTypeFilter, std::string_view productId);
    bool sendOpen(wire::PortType type, std::string_view portName);
    bool sendClose();

    // A malformed discovery result arrives as nullopt with Wait::Arrived.
    Wait waitDiscovery(Millis timeout, std::optional<wire::DiscoveryResult>* result);
    Wait waitOpen(Millis timeout, wire::OpenResult* result);
    Wait waitClose(Millis timeout, uint8_t* status);

    // Wakes the reader, joins it and closes the socket. Safe to call more than once.
    void down();

private:
    enum class Kind { Discovery, Open, Close };
    struct Slot {
        bool arrived = false;
        bool valid = false;
    };

    bool send(std::optional<wire::Bytes> frame, Kind kind);
    Wait waitFor(Kind kind, Millis timeout);
    void readerLoop();
    void handleFrame(uint8_t type, wire::ByteView payload);
    void log(uint32_t level, const std::string& text) const;

    LinkLogSink log_;
    std::shared_ptr<platform::StreamSocket> socket_;
    std::thread reader_;

    std::mutex mutex_;
    std::condition_variable arrived_;
    bool readerEnded_ = false;
    Slot slots_[3];
    std::optional<wire::DiscoveryResult> discovery_;
    wire::OpenResult open_;
    uint8_t closeStatus_ = 0;
};

} // namespace hx::passthru
