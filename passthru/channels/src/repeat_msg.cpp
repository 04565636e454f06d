/*
 * Runs repeat messages: each started record drives a periodic message on the device until a
 * received message meets its stop condition. compareMsg, called on received messages, only marks
 * matching records under the table lock and wakes the worker thread. The worker's stopAnswered
 * then stops those periodics outside the table lock and marks the records stopped. operationLock_
 * serialises start, query, stop, stopAll and the worker's stop pass, while tableLock_ guards
 * records_ and running_ and is held only briefly, so no device request runs under it. Repeat IDs
 * are slot index plus one.
 */
#include "hx/passthru/channels/repeat_msg.h"

#include <cstdarg>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
constexpr const char* kSource = "RepeatMsg.cpp";
// Largest mask and pattern DataSize that start accepts.
constexpr uint32_t kMaxResponseSize = 10;
// A stop the device refused is tried again after this pause.
constexpr platform::Millis kRetryPause{10};
} // namespace

CRepeatMsg::CRepeatMsg(const ChannelSetContext& context, IPeriodicSet& periodic,
                       std::chrono::milliseconds lockWait)
    : context_(context), periodic_(periodic), lockWait_(lockWait) {
    // The worker thread starts with the object and runs until the destructor sets ending_.
    worker_ = std::thread([this] { run(); });
}

// The worker is woken and joined before stopAll, so it cannot be stopping periodics during the
// final cleanup.
CRepeatMsg::~CRepeatMsg() {
    ending_ = true;
    wake_.set();
    if (worker_.joinable()) {
        worker_.join();
    }
    stopAll();
}

void CRepeatMsg::log(const char* function, uint32_t severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeDebugV(context_.log, kSource, function, severity, format, args);
    va_end(args);
}

// Shared path for any timed lock not taken within lockWait_: logs, sets last-error text and
// returns ERR_FAILED.
uint32_t CRepeatMsg::lockFailed(const char* function) {
    log(function, kSeverityError, "Failed Synchronization");
    setLastErrorText("RepeatMsg : Failed Synchronization");
    return ERR_FAILED;
}

uint32_t CRepeatMsg::start(uint32_t intervalMs, uint32_t condition, const PASSTHRU_MSG* msg,
                           const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern, uint32_t* repeatId) {
    const ChannelCallLog call({context_.log, kSource}, "StartRepeat()");
    if (!operationLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    if (msg == nullptr || mask == nullptr || pattern == nullptr || repeatId == nullptr) {
        return call.returned(ERR_INVALID_MSG);
    }
    // index stays kMaxRepeatMsgs when no slot is free, which gives ERR_EXCEEDED_LIMIT.
    size_t index = kMaxRepeatMsgs;
    {
        if (!tableLock_.try_lock_for(lockWait_)) {
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        for (size_t i = 0; i < kMaxRepeatMsgs; ++i) {
            if (!records_[i].used) {
                index = i;
                break;
            }
        }
        if (index == kMaxRepeatMsgs) {
            return call.returned(ERR_EXCEEDED_LIMIT);
        }
    }
    // Mask and pattern must have equal lengths of at most 10 bytes; e.g. a 4-byte mask with a
    // 3-byte pattern gives ERR_INVALID_MSG.
    if (mask->DataSize != pattern->DataSize || pattern->DataSize > kMaxResponseSize) {
        return call.returned(ERR_INVALID_MSG);
    }
    Record made;
    try {
        made.mask = StoredMsg(*mask);
        made.pattern = StoredMsg(*pattern);
    } catch (const std::bad_alloc&) {
        setLastErrorText("RepeatMsg : Could not create Object for Mask");
        return call.returned(ERR_FAILED);
    }

    // The slot stays free meanwhile, but the operation lock keeps every other request out of it.
    uint32_t periodicId = 0;
    // The periodic starts before the record is stored; if the table lock then times out, the
    // periodic is stopped so none runs without a record.
    const uint32_t status = periodic_.start(msg, &periodicId, intervalMs);
    if (status != STATUS_NOERROR) {
        log(call.function(), kSeverityError, "StartPeriodic returned 0x%02X", static_cast<unsigned>(status));
        return call.returned(status);
    }
    made.used = true;
    made.condition = condition;
    // Status 1 means running; the worker sets 0 once the periodic is stopped.
    made.status = 1;
    made.periodicId = periodicId;
    {
        if (!tableLock_.try_lock_for(lockWait_)) {
            periodic_.stop(periodicId);
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        records_[index] = std::move(made);
        ++running_;
    }
    *repeatId = static_cast<uint32_t>(index + 1);
    log(call.function(), kSeverityComment, "PeriodicID=%lu RepeatID=%lu",
        static_cast<unsigned long>(periodicId), static_cast<unsigned long>(*repeatId));
    return call.returned(STATUS_NOERROR);
}

uint32_t CRepeatMsg::query(uint32_t repeatId, uint32_t* status) {
    const ChannelCallLog call({context_.log, kSource}, "QueryRepeat()");
    // The operation lock first: a stop the worker has begun is committed before the answer.
    if (!operationLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    if (!tableLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold table(tableLock_, std::adopt_lock);
    // An out-of-range ID, an unused slot or a null status pointer all give ERR_INVALID_MSG_ID.
    if (repeatId < 1 || repeatId > kMaxRepeatMsgs || !records_[repeatId - 1].used || status == nullptr) {
        return call.returned(ERR_INVALID_MSG_ID);
    }
    *status = records_[repeatId - 1].status;
    log(call.function(), kSeverityComment, "RepeatID=%lu Status=%lu", static_cast<unsigned long>(repeatId),
        static_cast<unsigned long>(*status));
    return call.returned(STATUS_NOERROR);
}

uint32_t CRepeatMsg::stop(uint32_t repeatId) {
    const ChannelCallLog call({context_.log, kSource}, "StopRepeat()");
    if (!operationLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    log(call.function(), kSeverityComment, "RepeatID=%lu", static_cast<unsigned long>(repeatId));
    std::optional<uint32_t> runningPeriodic;
    {
        if (!tableLock_.try_lock_for(lockWait_)) {
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        if (repeatId < 1 || repeatId > kMaxRepeatMsgs || !records_[repeatId - 1].used) {
            return call.returned(ERR_INVALID_MSG_ID);
        }
        // Only a running record has a periodic to stop; a record the worker already stopped is
        // just cleared.
        if (records_[repeatId - 1].status == 1) {
            runningPeriodic = records_[repeatId - 1].periodicId;
        }
    }
    if (runningPeriodic) {
        if (const uint32_t status = periodic_.stop(*runningPeriodic)) {
            return call.returned(status); // the record stays as it was
        }
    }
    // The record is cleared only after a successful device stop, and running_ drops only when the
    // record was counted as running.
    if (!tableLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold table(tableLock_, std::adopt_lock);
    if (runningPeriodic) {
        --running_;
    }
    records_[repeatId - 1] = Record{};
    return call.returned(STATUS_NOERROR);
}

// Applies the same per-slot steps as stop to every slot in order; the first failed device stop or
// lock wait returns at once, leaving later slots untouched.
uint32_t CRepeatMsg::stopAll() {
    const ChannelCallLog call({context_.log, kSource}, "StopRepeat(All)");
    if (!operationLock_.try_lock_for(lockWait_)) {
        return call.returned(lockFailed(call.function()));
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    for (size_t i = 0; i < kMaxRepeatMsgs; ++i) {
        std::optional<uint32_t> runningPeriodic;
        {
            if (!tableLock_.try_lock_for(lockWait_)) {
                return call.returned(lockFailed(call.function()));
            }
            TimedLockHold table(tableLock_, std::adopt_lock);
            if (!records_[i].used) {
                continue;
            }
            if (records_[i].status == 1) {
                runningPeriodic = records_[i].periodicId;
            }
        }
        if (runningPeriodic) {
            if (const uint32_t status = periodic_.stop(*runningPeriodic)) {
                return call.returned(status);
            }
        }
        if (!tableLock_.try_lock_for(lockWait_)) {
            return call.returned(lockFailed(call.function()));
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        if (runningPeriodic) {
            --running_;
        }
        records_[i] = Record{};
    }
    return call.returned(STATUS_NOERROR);
}

// running_ of 0 returns before any scan. Condition 0 stops on a match and condition 1 on a
// mismatch; e.g. condition 1 with a message that fails the pattern marks the record. Marked
// records are skipped, so each is flagged once until the worker clears it.
void CRepeatMsg::compareMsg(const PASSTHRU_MSG& msg) {
    if (!tableLock_.try_lock_for(lockWait_)) {
        lockFailed("CompareMsg()");
        return;
    }
    TimedLockHold table(tableLock_, std::adopt_lock);
    if (running_ == 0) {
        return;
    }
    bool answered = false;
    for (Record& record : records_) {
        if (!record.used || record.status != 1 || record.stopRequested) {
            continue;
        }
        const bool matches = matchesMaskAndPattern(record.mask, record.pattern, msg);
        if ((record.condition == 0 && matches) || (record.condition == 1 && !matches)) {
            record.stopRequested = true;
            answered = true;
        }
    }
    if (answered) {
        wake_.set();
    }
}

bool CRepeatMsg::stopAnswered() {
    if (!operationLock_.try_lock_for(lockWait_)) {
        lockFailed("RepeatThread()");
        return false;
    }
    TimedLockHold operation(operationLock_, std::adopt_lock);
    std::vector<std::pair<size_t, uint32_t>> answered; // record index, periodic ID
    {
        if (!tableLock_.try_lock_for(lockWait_)) {
            lockFailed("RepeatThread()");
            return false;
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        // Targets are collected under the table lock, and the lock is released before any device
        // request.
        for (size_t i = 0; i < kMaxRepeatMsgs; ++i) {
            if (records_[i].used && records_[i].status == 1 && records_[i].stopRequested) {
                answered.emplace_back(i, records_[i].periodicId);
            }
        }
    }
    bool allStopped = true;
    for (const auto& [index, periodicId] : answered) {
        // The device request runs outside the table lock, so the reader keeps comparing meanwhile.
        if (periodic_.stop(periodicId) != STATUS_NOERROR) {
            log("RepeatThread()", kSeverityError, "Failed to stop periodic");
            // A failed stop leaves stopRequested set, so the record is tried again on the next
            // pass.
            allStopped = false;
            continue;
        }
        if (!tableLock_.try_lock_for(lockWait_)) {
            lockFailed("RepeatThread()");
            return false;
        }
        TimedLockHold table(tableLock_, std::adopt_lock);
        Record& record = records_[index];
        record.stopRequested = false;
        record.status = 0;
        record.periodicId = 0;
        --running_;
        log("RepeatThread()", kSeverityComment, "Stoped periodic for RepeatID=%lu",
            static_cast<unsigned long>(index + 1));
    }
    // False when any stop failed or a lock timed out; run then retries after kRetryPause.
    return allStopped;
}

void CRepeatMsg::run() {
    BackgroundThreadScope background;
    log("RepeatThread()", kSeverityComment, "Start");
    bool retry = false;
    for (;;) {
        // Waits with no timeout normally, but only kRetryPause after a failed pass, so refused
        // stops are retried with no new wake.
        wake_.wait(retry ? std::optional<platform::Millis>(kRetryPause) : std::nullopt);
        // ending_ is read after every wake, so the destructor's set always ends the loop.
        if (ending_) {
            break;
        }
        retry = !stopAnswered();
    }
    log("RepeatThread()", kSeverityComment, "End");
}

} // namespace hx::passthru
