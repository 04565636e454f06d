#pragma once
// The write pump: one thread that moves queued messages of every connected channel to the device,
// one message per channel per sweep, so a busy channel cannot starve the others. The table lock is
// never held across a device call, and removing a channel's record waits for a write of that channel
// that is under way, so that afterwards nothing the record pointed to is touched again.
//
// Every wait is bounded: the table lock and the wait for a write under way (3000 ms, "Sync. Event not
// signalled"), and the stop of the thread (5000 ms). A device write that never returns therefore
// cannot hold up a disconnect or a close; the thread then ends when the write returns, or serves
// again if a channel connects first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "hx/passthru/channels/message_queue.h"
#include "hx/passthru/channels/transmit_tracker.h"
#include "hx/passthru/timed_lock.h"
#include "hx/platform/mutex.h"
#include "hx/platform/sync.h"

namespace hx::passthru {

class CDeviceBase;
class DebugLog;

inline constexpr std::chrono::milliseconds kPumpTableLockWait{3000};
inline constexpr std::chrono::milliseconds kPumpStopWait{5000};

// What the pump needs of one connected channel.
struct PumpRecord {
    std::shared_ptr<CMessageQueue> txQueue;
    CDeviceBase* device = nullptr;
    std::shared_ptr<CTransmitTracker> tracker;
    uint32_t deviceChannel = 0;
    DebugLog* log = nullptr; // may be null
};

enum class PumpRemoval {
    Removed,           // the record is out and no write of it is under way
    WriteStillRunning, // the record is out, but the device has not returned from a write of it
    LockTimeout,       // the table lock was not free in time; the record is still in
};

class CWritePump {
public:
    explicit CWritePump(std::chrono::milliseconds tableLockWait = kPumpTableLockWait,
                        std::chrono::milliseconds stopWait = kPumpStopWait);
    virtual ~CWritePump();
    CWritePump(const CWritePump&) = delete;
    CWritePump& operator=(const CWritePump&) = delete;

    // The pump every channel of the library uses.
    static CWritePump& shared();

    // Enters a record and returns its key; nullopt when the table lock was not free in time.
    // add and remove are virtual so that tests can watch them or play a table lock that stays taken.
    virtual std::optional<uint32_t> add(PumpRecord record) HX_EXCLUDES(tableMutex_);
    // Takes the record out. When the pump is sending a message of it, waits (bounded) until that
    // device call has returned. Removing an unknown key does nothing.
    virtual PumpRemoval remove(uint32_t key, DebugLog* log = nullptr) HX_EXCLUDES(tableMutex_);
    bool contains(uint32_t key) const HX_EXCLUDES(tableMutex_);
    bool empty() const HX_EXCLUDES(tableMutex_);

    // Starts the thread unless it runs; false when it could not be started.
    bool start(DebugLog* log) HX_EXCLUDES(controlMutex_);
    // Stops the thread when no record is left; true when it ended (or was not running), false when
    // records are left or the thread did not end in time.
    bool stopIfUnused(DebugLog* log = nullptr) HX_EXCLUDES(controlMutex_);
    // Empties the table and stops the thread.
    void shutdown() HX_EXCLUDES(controlMutex_, tableMutex_);
    // The thread exists and has not been told to stop.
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
    void run();
    // True (and the thread marked ended) when the thread is to end.
    bool endRequested();
    // Under the table lock: the first record after position and at most one message of it.
    std::optional<Step> nextStep(uint32_t position) HX_EXCLUDES(tableMutex_);
    void send(Step& step) HX_EXCLUDES(tableMutex_);
    bool stopLocked(DebugLog* log) HX_REQUIRES(controlMutex_);
    // Takes the table lock within the bounded wait (logging the time-out); hand it to a TimedLockHold.
    bool lockTable(DebugLog* log, const char* function) const HX_TRY_ACQUIRE(true, tableMutex_);

    const std::chrono::milliseconds tableLockWait_;
    const std::chrono::milliseconds stopWait_;
    mutable TimedLock tableMutex_;
    // Ordered by key: the sweep order.
    std::map<uint32_t, PumpRecord> records_ HX_GUARDED_BY(tableMutex_);
    uint32_t nextKey_ HX_GUARDED_BY(tableMutex_) = 1;
    // Taken after the table lock when both are held (the pump marks a write under way before it
    // lets the table go).
    platform::Mutex inFlightMutex_ HX_ACQUIRED_AFTER(tableMutex_);
    std::condition_variable writeFinished_;
    // Record whose message the device is writing, 0 = none.
    uint32_t inFlightKey_ HX_GUARDED_BY(inFlightMutex_) = 0;

    platform::Mutex controlMutex_; // serialises start and stop
    std::thread thread_ HX_GUARDED_BY(controlMutex_);
    // The thread's life: told to stop, and ended. A thread told to stop that is still inside a device
    // write is taken back into service by the next start.
    mutable platform::Mutex lifeMutex_;
    std::condition_variable lifeChanged_;
    bool threadEnded_ HX_GUARDED_BY(lifeMutex_) = true;
    std::atomic<bool> stopRequested_{false};
    platform::Event dataReady_{false, false};
    std::atomic<uint32_t> lastWriteResult_{0};
};

} // namespace hx::passthru
