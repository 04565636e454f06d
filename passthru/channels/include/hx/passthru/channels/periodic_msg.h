#pragma once
// The periodic messages of one channel. The device sends them on its own timer; the host keeps the
// table that maps the application's message IDs (1 to 30, lowest free first) to the device's
// periodic IDs.
//
// Its lock is never taken by the device reader thread, so it is held across the device requests:
// that keeps a message ID reserved until the device has answered.
#include <array>
#include <chrono>
#include <cstdint>

#include "hx/passthru/channels/channel_sets.h"
#include "hx/passthru/timed_lock.h"

namespace hx::passthru {

inline constexpr uint32_t kMaxPeriodicMsgs = 30;

class CPeriodicMsg : public IPeriodicSet {
public:
    explicit CPeriodicMsg(const ChannelSetContext& context,
                          std::chrono::milliseconds lockWait = std::chrono::milliseconds(5000));
    ~CPeriodicMsg() override;

    uint32_t start(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs) override;
    uint32_t start(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                   uint32_t channelId) override;
    uint32_t stop(uint32_t msgId) override;
    uint32_t stop(uint32_t msgId, uint32_t protocolId, uint32_t channelId) override;
    void stopAll() override;

private:
    struct Record {
        bool used = false;
        PASSTHRU_MSG header{}; // the message's header, for the protocol check at stop
        uint32_t intervalMs = 0;
        uint32_t deviceId = 0;
        uint32_t channelId = 0; // 0 for the plain form
    };

    uint32_t startRecord(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs, uint32_t channelId,
                         bool channelForm);
    uint32_t stopRecord(uint32_t msgId, const uint32_t* protocolId, uint32_t channelId);
    uint32_t lockFailed(const char* function);

    const ChannelSetContext context_;
    const std::chrono::milliseconds lockWait_;
    TimedLock lock_;
    std::array<Record, kMaxPeriodicMsgs> records_ HX_GUARDED_BY(lock_);
};

} // namespace hx::passthru
