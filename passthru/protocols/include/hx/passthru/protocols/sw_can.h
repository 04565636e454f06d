#pragma once
// CSWCAN (SW_CAN_PS): single-wire CAN on pin 1. Beyond raw CAN it has a speed mode (normal or high,
// parameter 0x8071) that it reports to the application as indication records, and two trigger
// messages: a frame on the bus equal to one of them switches the speed mode on a worker thread of
// the channel.
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "hx/passthru/protocols/can_channel.h"
#include "hx/passthru/timed_lock.h"
#include "hx/platform/mutex.h"

namespace hx::passthru {

const BusProfile& swCanProfile();

inline constexpr uint32_t kParamSwCanSpeed = 0x8071;
inline constexpr uint32_t kParamSwCanHighRate = 0x8072;
inline constexpr uint32_t kParamSwCanNormalRate = 0x8073;
// Reads the device's time stamp counter into a uint32_t output.
inline constexpr uint32_t kIoctlReadTimestamp = 0x10106;

class CSWCAN : public CCanChannel {
public:
    explicit CSWCAN(const ChannelContext& context);
    // Stops the worker before the channel goes: it must not outlive what it switches.
    ~CSWCAN() override;

    using CBusChannel::vIoctl;
    uint32_t vIoctl(uint32_t ioctlId, void* input, void* output) override;
    uint32_t vDisconnect(bool force) override;

protected:
    void vConnected(uint32_t flags) override;
    uint32_t vCheckParam(const ParamRule& rule, uint32_t value) override;
    uint32_t vGetParam(const ParamRule& rule, uint32_t* value) override;
    void vStoreParam(const ParamRule& rule, uint32_t value) override;
    void vOnReceive(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_) override;

private:
    struct Trigger {
        std::vector<unsigned char> data;
        bool matches(const PASSTHRU_MSG& frame) const;
    };
    enum class Pending { None, Normal, High };

    // Both under configLock_: the application's ioctls and the worker's switch take it.
    uint32_t ioctlLocked(uint32_t ioctlId, void* input, void* output) HX_REQUIRES(configLock_);
    uint32_t setConfigInOrder(SCONFIG_LIST* list) HX_REQUIRES(configLock_);
    void reportSpeed(bool high) HX_REQUIRES(configLock_);
    uint32_t setTrigger(bool high, const void* input, const void* output);
    void compareTriggers(const PASSTHRU_MSG& frame) HX_REQUIRES(receiveGate_);

    void startWorker();
    void stopWorker();
    void runWorker();

    // Serialises what changes the channel's configuration: application ioctls and the worker.
    TimedLock configLock_;
    bool reportedHigh_ HX_GUARDED_BY(configLock_) = false;
    uint32_t speedMode_ = 0;      // the value last set; under configLock_ once connected
    uint32_t highRate_ = 83333;   // as speedMode_
    uint32_t normalRate_ = 33333; // as speedMode_

    // The application replaces the triggers while the reader compares frames with them.
    std::optional<Trigger> normalTrigger_ HX_GUARDED_BY(receiveGate_);
    std::optional<Trigger> highTrigger_ HX_GUARDED_BY(receiveGate_);

    platform::Mutex workerMutex_;
    std::condition_variable workerWake_;
    Pending pending_ HX_GUARDED_BY(workerMutex_) = Pending::None;
    bool stopping_ HX_GUARDED_BY(workerMutex_) = false;
    std::thread worker_; // the application's thread starts and joins it
};

} // namespace hx::passthru
