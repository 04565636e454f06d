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
#include "hx/platform/mutex.h"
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
    Wait waitDiscovery(Millis timeout, std::optional<wire::DiscoveryResult>* result) HX_EXCLUDES(mutex_);
    Wait waitOpen(Millis timeout, wire::OpenResult* result) HX_EXCLUDES(mutex_);
    Wait waitClose(Millis timeout, uint8_t* status) HX_EXCLUDES(mutex_);

    // Wakes the reader, joins it and closes the socket. Safe to call more than once.
    void down();

private:
    enum class Kind { Discovery, Open, Close };
    struct Slot {
        bool arrived = false;
        bool valid = false;
    };

    bool send(std::optional<wire::Bytes> frame, Kind kind) HX_EXCLUDES(mutex_);
    Wait waitFor(Kind kind, Millis timeout) HX_EXCLUDES(mutex_);
    void readerLoop() HX_EXCLUDES(mutex_);
    void handleFrame(uint8_t type, wire::ByteView payload) HX_EXCLUDES(mutex_);
    void log(uint32_t level, const std::string& text) const;

    LinkLogSink log_;
    // Set and dropped by the owner's thread only, while no reader runs.
    std::shared_ptr<platform::StreamSocket> socket_;
    std::thread reader_;

    // What the reader hands over to the waiting caller.
    platform::Mutex mutex_;
    std::condition_variable arrived_;
    bool readerEnded_ HX_GUARDED_BY(mutex_) = false;
    Slot slots_[3] HX_GUARDED_BY(mutex_);
    std::optional<wire::DiscoveryResult> discovery_ HX_GUARDED_BY(mutex_);
    wire::OpenResult open_ HX_GUARDED_BY(mutex_);
    uint8_t closeStatus_ HX_GUARDED_BY(mutex_) = 0;
};

} // namespace hx::passthru
