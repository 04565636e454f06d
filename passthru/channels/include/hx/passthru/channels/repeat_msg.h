#pragma once
// Repeated messages of one channel: a periodic message that the host stops on its own once a
// received frame meets the response condition (condition 0: a frame matches mask and pattern;
// condition 1: a frame does not). Repeat IDs are 1 to 10, lowest free first.
//
// The device reader thread compares every received frame under the table lock, so that lock is
// never held across a device request (starting or stopping the periodic message). Application
// requests and the worker's stops are serialised by the operation lock instead, which the reader
// never takes: decide under the table lock, call the device outside it, commit under it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "hx/passthru/channels/channel_sets.h"
#include "hx/passthru/channels/msg_match.h"
#include "hx/passthru/timed_lock.h"
#include "hx/platform/printf_format.h"
#include "hx/platform/sync.h"

namespace hx::passthru {

inline constexpr uint32_t kMaxRepeatMsgs = 10;

class CRepeatMsg : public IRepeatSet {
public:
    // Starts the worker thread; throws std::system_error when it cannot.
    CRepeatMsg(const ChannelSetContext& context, IPeriodicSet& periodic,
               std::chrono::milliseconds lockWait = std::chrono::milliseconds(5000));
    ~CRepeatMsg() override;
    CRepeatMsg(const CRepeatMsg&) = delete;
    CRepeatMsg& operator=(const CRepeatMsg&) = delete;

    uint32_t start(uint32_t intervalMs, uint32_t condition, const PASSTHRU_MSG* msg, const PASSTHRU_MSG* mask,
                   const PASSTHRU_MSG* pattern, uint32_t* repeatId) override;
    uint32_t query(uint32_t repeatId, uint32_t* status) override;
    uint32_t stop(uint32_t repeatId) override;
    uint32_t stopAll() override;
    void compareMsg(const PASSTHRU_MSG& msg) override;

private:
    struct Record {
        bool used = false;
        uint32_t condition = 0;
        uint32_t status = 0; // 1 running, 0 stopped by a response
        StoredMsg mask;
        StoredMsg pattern;
        bool stopRequested = false;
        uint32_t periodicId = 0;
    };

    void run();
    // One round of the worker: stops the periodic messages whose response came. False when a stop
    // failed and must be tried again.
    bool stopAnswered();
    uint32_t lockFailed(const char* function);
    void log(const char* function, uint32_t severity, const char* format, ...) HX_PRINTF_FORMAT(4, 5);

    const ChannelSetContext context_;
    IPeriodicSet& periodic_;
    const std::chrono::milliseconds lockWait_;
    TimedLock operationLock_; // application requests and the worker's stops; never the reader
    TimedLock tableLock_;
    std::array<Record, kMaxRepeatMsgs> records_ HX_GUARDED_BY(tableLock_);
    uint32_t running_ HX_GUARDED_BY(tableLock_) = 0;

    platform::Event wake_{false};
    std::atomic<bool> ending_{false};
    std::thread worker_;
};

} // namespace hx::passthru
