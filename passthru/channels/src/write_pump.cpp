/*
 * Runs one background thread that writes queued messages for every registered record to that
 * record's device. add() puts a record into a key-ordered table guarded by the timed tableMutex_
 * and returns its key. start() launches or revives the thread, and dataReady_ wakes it. Each sweep
 * walks the table in ascending key order, takes at most one message per record, writes it and
 * reports the result to the record's tracker, repeating until a sweep sends nothing. remove() and
 * the stop paths coordinate with the thread through inFlightKey_ and the lifeMutex_ flags
 * stopRequested_ and threadEnded_.
 */
#include "hx/passthru/channels/write_pump.h"

#include <system_error>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_base.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
constexpr const char* kSource = "ProtocolBase.cpp";
constexpr const char* kThreadFunction = "WritePumpThread()";
constexpr const char* kLockTimeoutText = "Sync. Event not signalled";

// A null log is accepted, so callers without a log can pass nullptr.
void logTo(DebugLog* log, const char* function, uint32_t severity, const char* text) {
    if (log != nullptr) {
        log->write(kSource, function, severity, "%s", text);
    }
}
} // namespace

CWritePump::CWritePump(std::chrono::milliseconds tableLockWait, std::chrono::milliseconds stopWait)
    : tableLockWait_(tableLockWait), stopWait_(stopWait) {}

CWritePump::~CWritePump() {
    // shutdown() clears the table and asks the thread to end. If the thread misses stopWait_, it
    // stays joinable here.
    shutdown();
    // A thread still inside a device write that never returned is left to the process: joining it
    // could wait for ever.
    if (thread_.joinable()) {
        thread_.detach();
    }
}

CWritePump& CWritePump::shared() {
    // A function-local static, built on first use and shared by every caller.
    static CWritePump pump;
    return pump;
}

bool CWritePump::lockTable(DebugLog* log, const char* function) const {
    // A bounded wait: when the table lock is not free within tableLockWait_, the caller gets false
    // and an error line instead of blocking.
    if (tableMutex_.try_lock_for(tableLockWait_)) {
        return true;
    }
    logTo(log, function, kSeverityError, kLockTimeoutText);
    return false;
}

std::optional<uint32_t> CWritePump::add(PumpRecord record) {
    if (!lockTable(record.log, "AddItem()")) {
        return std::nullopt;
    }
    TimedLockHold hold(tableMutex_, std::adopt_lock);
    // Skips 0 and any key still in the table, so a live key is never reused after nextKey_ wraps
    // past the largest uint32_t. 0 stays free because inFlightKey_ uses it to mean that no write
    // is running.
    while (nextKey_ == 0 || records_.contains(nextKey_)) {
        ++nextKey_;
    }
    const uint32_t key = nextKey_++;
    records_.emplace(key, std::move(record));
    return key;
}

PumpRemoval CWritePump::remove(uint32_t key, DebugLog* log) {
    if (!lockTable(log, "DeleteItem()")) {
        return PumpRemoval::LockTimeout;
    }
    {
        TimedLockHold hold(tableMutex_, std::adopt_lock);
        // Erasing an absent key does nothing, but the in-flight wait below still runs.
        records_.erase(key);
    }
    // The record shares ownership of what it points to, so a write still under way after this wait
    // touches nothing freed; it only keeps the device busy.
    platform::MutexLock inFlight(inFlightMutex_);
    // The table lock is already released here, so the thread can finish its write and clear
    // inFlightKey_, which wakes this wait.
    if (!inFlight.waitFor(writeFinished_, tableLockWait_,
                          [&]() HX_REQUIRES(inFlightMutex_) { return inFlightKey_ != key; })) {
        logTo(log, "DeleteItem()", kSeverityError, kLockTimeoutText);
        return PumpRemoval::WriteStillRunning;
    }
    return PumpRemoval::Removed;
}

bool CWritePump::contains(uint32_t key) const {
    if (!lockTable(nullptr, "FindItem()")) {
        // A lock timeout reads as "not present".
        return false;
    }
    TimedLockHold hold(tableMutex_, std::adopt_lock);
    return records_.contains(key);
}

bool CWritePump::empty() const {
    if (!lockTable(nullptr, "IsEmpty()")) {
        // A lock timeout reads as "not empty", so stopIfUnused keeps the thread running.
        return false;
    }
    TimedLockHold hold(tableMutex_, std::adopt_lock);
    return records_.empty();
}

bool CWritePump::running() const {
    platform::MutexLock life(lifeMutex_);
    // Reports false as soon as a stop is requested, even while the thread is still inside a device
    // write.
    return !threadEnded_ && !stopRequested_;
}

bool CWritePump::start(DebugLog* log) {
    // controlMutex_ serialises start(), stopIfUnused() and shutdown(), so two callers never both
    // join or create thread_.
    platform::MutexLock control(controlMutex_);
    {
        platform::MutexLock life(lifeMutex_);
        if (!threadEnded_) {
            // Running, or told to stop but still inside a device write: it serves again.
            stopRequested_ = false;
            dataReady_.set();
            return true;
        }
    }
    if (thread_.joinable()) {
        thread_.join(); // it has ended
    }
    {
        platform::MutexLock life(lifeMutex_);
        // The flags are reset before the new thread exists, so run() never sees a stale stop
        // request.
        stopRequested_ = false;
        threadEnded_ = false;
    }
    // Messages may have been queued before the thread existed: begin with one sweep.
    dataReady_.set();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        platform::MutexLock life(lifeMutex_);
        // No thread was created. Marking it ended lets a later start() try again and lets a stop
        // return at once.
        threadEnded_ = true;
        logTo(log, "StartWritePump()", kSeverityError, "Could not create WriteThread !");
        return false;
    }
    return true;
}

// Callers hold controlMutex_. This returns false only when the thread misses stopWait_; the thread
// is then left joinable with stopRequested_ set.
bool CWritePump::stopLocked(DebugLog* log) {
    platform::MutexLock life(lifeMutex_);
    if (threadEnded_) {
        life.unlock();
        if (thread_.joinable()) {
            thread_.join();
        }
        return true;
    }
    stopRequested_ = true;
    // Wakes a thread that is idle in dataReady_.wait() so that it reaches endRequested().
    dataReady_.set();
    if (!life.waitFor(lifeChanged_, stopWait_, [this]() HX_REQUIRES(lifeMutex_) { return threadEnded_; })) {
        logTo(log, "StopWritePump()", kSeverityError, "WriteThread failed graceful exit !");
        return false;
    }
    life.unlock();
    thread_.join();
    // Clears a leftover signal while no thread waits on it. start() sets it again before the next
    // thread runs.
    dataReady_.reset();
    return true;
}

bool CWritePump::stopIfUnused(DebugLog* log) {
    platform::MutexLock control(controlMutex_);
    if (!empty()) {
        return false;
    }
    return stopLocked(log);
}

void CWritePump::shutdown() {
    platform::MutexLock control(controlMutex_);
    // On a lock timeout the records stay in place, but the thread is still stopped.
    if (lockTable(nullptr, "DeleteAll()")) {
        TimedLockHold hold(tableMutex_, std::adopt_lock);
        records_.clear();
    }
    stopLocked(nullptr);
}

std::optional<CWritePump::Step> CWritePump::nextStep(uint32_t position) {
    if (!lockTable(nullptr, kThreadFunction)) {
        // Try again on the next wake-up rather than lose the messages that wait.
        dataReady_.set();
        return std::nullopt;
    }
    TimedLockHold hold(tableMutex_, std::adopt_lock);
    // upper_bound returns the first key above position. A sweep therefore carries on correctly
    // when records are added or removed between steps, and starting at 0 reaches every key because
    // 0 is never handed out.
    auto it = records_.upper_bound(position);
    if (it == records_.end()) {
        return std::nullopt;
    }
    // takeOne() takes at most one message, so records are served in turn. A step with no message
    // is still returned so that the sweep moves past this record.
    Step step{it->first, it->second, it->second.txQueue->takeOne()};
    if (step.msg) {
        // Set under the table lock, so a remover that erased the record before sees it.
        platform::MutexLock inFlight(inFlightMutex_);
        inFlightKey_ = step.key;
    }
    return step;
}

void CWritePump::send(Step& step) {
    PASSTHRU_MSG msg = step.msg->view();
    const uint32_t result = step.record.device->vWriteMsgs(step.record.deviceChannel, &msg, 0);
    lastWriteResult_ = result;
    if (result != STATUS_NOERROR) {
        logTo(step.record.log, kThreadFunction, kSeverityError, "Device::vWriteMsgs() failed");
    }
    // The tracker learns the result before inFlightKey_ is cleared, so a remover that sees the
    // write finish also finds it reported.
    step.record.tracker->sent(step.msg->sequence, result);
    {
        platform::MutexLock inFlight(inFlightMutex_);
        inFlightKey_ = 0;
    }
    // Wakes any remove() that is waiting for this key to stop being in flight.
    writeFinished_.notify_all();
}

bool CWritePump::endRequested() {
    platform::MutexLock life(lifeMutex_);
    if (!stopRequested_) {
        return false;
    }
    // The thread marks itself ended under lifeMutex_, and this is the condition stopLocked() waits
    // for.
    threadEnded_ = true;
    lifeChanged_.notify_all();
    return true;
}

void CWritePump::run() {
    BackgroundThreadScope background;
    while (!endRequested()) {
        // Blocks with no time limit until add-side code, start() or a stop sets dataReady_.
        dataReady_.wait(std::nullopt);
        // Sweep until a whole sweep finds nothing to send.
        bool sentInSweep = true;
        // A stop request cuts a sweep short between messages, not during a write.
        while (sentInSweep && !stopRequested_) {
            sentInSweep = false;
            uint32_t position = 0;
            while (!stopRequested_) {
                std::optional<Step> step = nextStep(position);
                if (!step) {
                    break;
                }
                // position advances even past records with nothing queued, so each step moves to a
                // higher key.
                position = step->key;
                if (step->msg) {
                    send(*step);
                    sentInSweep = true;
                }
            }
        }
    }
}

} // namespace hx::passthru
