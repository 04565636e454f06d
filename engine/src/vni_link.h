#pragma once
// The VNI link of one opened device: accepts one connection within the accept window of the open
// result, answers the client's requests (registration, module open and close, system-manager
// control codes, module commands) and applies the device's faults to its replies.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "device_module.h"
#include "fault_plan.h"
#include "hx/platform/mutex.h"
#include "hx/platform/socket.h"
#include "hx/wire/vni.h"
#include "scheduler.h"

namespace hx::engine {

class Journal;
class SimulatedDevice;

class VniLink final : public NotificationSink {
public:
    VniLink(SimulatedDevice& device, const ModuleRegistry& modules, Journal& journal);
    ~VniLink() override;
    VniLink(const VniLink&) = delete;
    VniLink& operator=(const VniLink&) = delete;

    // Binds a free loopback port; false when none can be had.
    bool listen();
    uint16_t port() const;
    // Accepts and serves on a thread of its own.
    void start();
    // Closes the connection and joins every thread; idempotent.
    void stop();

    // Notifications are gathered and go out together at flush() (or once enough are waiting), so a
    // busy bus costs few socket writes; every reply and scripted message flushes them first.
    void notify(uint8_t code, uint8_t moduleId, wire::ByteView data) override;
    void flush() override;
    void note(uint8_t moduleId, std::string_view event) override;

private:
    struct Answer {
        uint8_t code;
        uint8_t source;
        wire::Bytes data;
    };

    void run();
    void onMessage(const wire::VniMessage& m);
    void answerRequest(const wire::VniMessage& m);
    std::optional<Answer> execute(const wire::VniMessage& m);
    std::optional<Answer> executeGlobal(const wire::VniMessage& m);
    Answer errorAnswer(const wire::VniMessage& m) const;
    void reply(const wire::VniMessage& request, Answer answer, const std::optional<FaultRule>& fault);
    void reportDisconnected();
    void sendScripted(const ScriptedMessage& message);
    // Journals the frame, spoils it as the fault says and sends it after the gathered notifications.
    void send(wire::Bytes frame, const std::optional<FaultRule>& fault = std::nullopt);
    void flushLocked() HX_REQUIRES(sendMutex_);
    void closeConnection();
    std::shared_ptr<platform::StreamSocket> socket();
    uint32_t deviceTimeMicros() const;

    SimulatedDevice& device_;
    const ModuleRegistry& registry_;
    Journal& journal_;
    const std::string journalLink_;
    // Open from listen() until the one connection is accepted or the accept window has passed.
    platform::Mutex listenerMutex_;
    std::unique_ptr<platform::StreamListener> listener_ HX_GUARDED_BY(listenerMutex_);
    uint16_t port_ = 0;
    platform::Mutex socketMutex_;
    std::shared_ptr<platform::StreamSocket> socket_ HX_GUARDED_BY(socketMutex_);
    // Serialises everything sent, from the reader, the timer and the bus threads.
    platform::Mutex sendMutex_;
    wire::Bytes pending_ HX_GUARDED_BY(sendMutex_); // whole frames not sent yet
    std::thread thread_;
    Scheduler scheduler_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> gone_{false}; // DEVICE DISCONNECTED sent: nothing more is answered
    std::atomic<uint8_t> clientId_{wire::kUnassignedClientId};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Reader thread only.
    bool registered_ = false;
    bool scriptsDue_ = false;     // the first registration was answered: start the scripted messages
    bool scriptsStarted_ = false; // once per link
    std::map<uint8_t, std::unique_ptr<DeviceModule>> modules_;
};

} // namespace hx::engine
