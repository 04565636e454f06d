#pragma once
// The write pump: one thread that moves queued messages of every connected channel to the device,
// one message per channel per sweep, so a busy channel cannot starve the others. The table lock is
// never held across a device call, and removing a channel's record waits for a write of that channel
// that is under way, so that afterwards nothing the record pointed to is touched again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "hx/passthru/timed_lock.h"
#include "hx/passthru/channels/message_queue.h"
#include "hx/passthru/channels/transmit_tracker.h"
#include "hx/platform/sync.h"

namespace hx::passthru {

class CDeviceBase;
class DebugLog;

inline constexpr std::chrono::milliseconds kPumpTableLockWait{3000};

// What the pump needs of one connected channel.
struct PumpRecord {
    std::shared_ptr<CMessageQueue> txQueue;
    CDeviceBase* device = nullptr;
    std::shared_ptr<CTransmitTracker> tracker;
    uint32_t deviceChannel = 0;
    DebugLog* log = nullptr; // may be null
};

class CWritePump {
public:
    CWritePump() = default;
    ~CWritePump();
    CWritePump(const CWritePump&) = delete;
    CWritePump& operator=(const CWritePump&) = delete;

    // The pump every channel of the library uses.
    static CWritePump& shared();

    // Enters a record and returns its key; nullopt when the table lock was not free in time.
    std::optional<uint32_t> add(PumpRecord record);
    // Takes the record out. When the pump is sending a message of it, waits until that device call
    // has returned. Removing an unknown key does nothing.
    void remove(uint32_t key);
    bool contains(uint32_t key) const;
    bool empty() const;

    // Starts the thread unless it runs; false when it could not be started.
    bool start(DebugLog* log);
    // Stops and joins the thread when no record is left; true when it was stopped (or not running).
    bool stopIfUnused();
    // Empties the table and stops the thread.
    void shutdown();
    bool running() const;

    // A message was queued: wake the pump.
    void dataReady() { dataReady_.set(); }

    // Device result of the most recent write the pump made.
    uint32_t lastWriteResult() const { return lastWriteResult_.load(); }

private:
    struct Step {
        uint32_t key;
        PumpRecord record;
        std::optional<StoredMsg> msg;
    };
    using TableLock = std::unique_lock<TimedLock>;

    void run();
    // Under the table lock: the first record after position and at most one message of it.
    std::optional<Step> nextStep(uint32_t position);
    void send(Step& step);
    void stopLocked();

    mutable TimedLock tableMutex_;
    std::condition_variable_any writeFinished_;
    std::map<uint32_t, PumpRecord> records_; // ordered by key: the sweep order
    uint32_t nextKey_ = 1;
    uint32_t inFlightKey_ = 0; // record whose message the device is writing, 0 = none

    std::mutex controlMutex_; // serialises start and stop
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    platform::Event dataReady_{false, false};
    std::atomic<uint32_t> lastWriteResult_{0};
};

} // namespace hx::passthru
