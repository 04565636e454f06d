#pragma once
// The router link: a listener on the configured loopback port and one session per connection.
// A session answers discovery, open and close; the device it opened (and that device's VNI link)
// lives until the close request or the end of the connection.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hx/platform/mutex.h"
#include "hx/platform/socket.h"
#include "hx/platform/sync.h"
#include "vni_link.h"
#include "world.h"

namespace hx::engine {

// Open-result statuses of the simulated engine (0 is success).
namespace open_status {
inline constexpr uint8_t kNoSuchDevice = 1; // also a malformed open request
inline constexpr uint8_t kDeviceBusy = 2;   // another session holds the device
inline constexpr uint8_t kAlreadyOpen = 3;  // this session already opened a device
inline constexpr uint8_t kNoVniPort = 4;    // no loopback port for the VNI link
inline constexpr uint8_t kInjected = 1;     // an "error" fault
} // namespace open_status

class RouterSession {
public:
    RouterSession(World& world, std::unique_ptr<platform::StreamSocket> socket);
    ~RouterSession();
    RouterSession(const RouterSession&) = delete;
    RouterSession& operator=(const RouterSession&) = delete;

    void start();
    void stop();
    bool finished() const { return finished_; }

private:
    void run();
    void onDiscovery(wire::ByteView payload);
    void onOpen(wire::ByteView payload);
    void onClose();
    void closeDevice();
    // Sends a result frame as the fault (if any) says.
    void respond(wire::Bytes frame, const std::optional<FaultRule>& fault);

    World& world_;
    std::unique_ptr<platform::StreamSocket> socket_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    platform::Event stopEvent_{true, false};
    SimulatedDevice* device_ = nullptr; // session thread only
    std::unique_ptr<VniLink> link_;
};

class RouterLinkServer {
public:
    explicit RouterLinkServer(World& world);
    ~RouterLinkServer();

    bool listen(uint16_t port);
    uint16_t port() const;
    void start();
    void stop() HX_EXCLUDES(sessionsMutex_);

private:
    void acceptLoop() HX_EXCLUDES(sessionsMutex_);
    void reapFinished() HX_EXCLUDES(sessionsMutex_);

    World& world_;
    std::unique_ptr<platform::StreamListener> listener_;
    uint16_t port_ = 0;
    std::thread acceptThread_;
    platform::Mutex sessionsMutex_;
    std::vector<std::unique_ptr<RouterSession>> sessions_ HX_GUARDED_BY(sessionsMutex_);
    bool stopping_ HX_GUARDED_BY(sessionsMutex_) = false;
};

} // namespace hx::engine
