#pragma once
// A bounded FIFO of message copies; every channel has one per direction. A write to a full queue
// drops the oldest entry so that the newest messages survive, and the loss is reported once, by
// the next read that takes something.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "hx/passthru/timed_lock.h"
#include "hx/passthru/j2534.h"

namespace hx::passthru {

inline constexpr size_t kMessageQueueCapacity = 4128;
inline constexpr std::chrono::milliseconds kMessageQueueLockWait{5000};

// A stored copy: the header fields of the caller's record, its data bytes and the capacity the
// sender's buffer had.
struct StoredMsg {
    uint32_t protocolId = 0;
    uint32_t msgHandle = 0;
    uint32_t rxStatus = 0;
    uint32_t txFlags = 0;
    uint32_t timestamp = 0;
    uint32_t dataSize = 0;
    uint32_t extraDataIndex = 0;
    uint32_t senderBufferSize = 0;
    // Position of the message in the queue's write order (1 for the first write ever).
    uint64_t sequence = 0;
    std::vector<uint8_t> data;

    // A record that points into this copy; valid while the copy lives and is not modified.
    PASSTHRU_MSG view();
};

enum class QueueStatus {
    Ok,
    LockTimeout,    // the queue's lock was not free within the bounded wait
    InvalidMessage, // the record claims more data than its buffer holds
};

struct QueueWriteResult {
    QueueStatus status = QueueStatus::Ok;
    uint64_t sequence = 0; // of the stored copy
};

struct QueueReadResult {
    QueueStatus status = QueueStatus::Ok;
    uint32_t taken = 0;
    bool overflowed = false; // messages were dropped since the previous read that took something
};

class CMessageQueue {
public:
    explicit CMessageQueue(size_t capacity = kMessageQueueCapacity,
                           std::chrono::milliseconds lockWait = kMessageQueueLockWait);
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Stores a copy of the header and of DataSize data bytes.
    QueueWriteResult write(const PASSTHRU_MSG& msg);

    // Moves up to maxCount messages into out[0..maxCount). Each record receives the stored header
    // (DataSize stays the stored length) and as many data bytes as its own DataBufferSize allows; its
    // DataBuffer and DataBufferSize are left as they were.
    QueueReadResult read(PASSTHRU_MSG* out, uint32_t maxCount);

    // Takes the oldest message, if any. nullopt also when the lock could not be taken.
    std::optional<StoredMsg> takeOne();

    // Drops every entry. Returns the sequence of the last message ever written (0 when none), so a
    // caller can tell which messages will never be delivered.
    std::optional<uint64_t> clear();

    // Waits until a message is stored or the deadline passes; true when one is there.
    bool waitForData(std::chrono::steady_clock::time_point deadline);

    bool isFull() const;
    bool isEmpty() const;
    bool hasOverflowed() const;
    size_t size() const;
    size_t capacity() const { return capacity_; }

private:
    // Takes the lock within lockWait_; hand it to a TimedLockHold.
    bool lock() const HX_TRY_ACQUIRE(true, mutex_);

    const size_t capacity_;
    const std::chrono::milliseconds lockWait_;
    mutable TimedLock mutex_;
    std::condition_variable_any dataArrived_;
    std::deque<StoredMsg> entries_ HX_GUARDED_BY(mutex_);
    uint64_t lastSequence_ HX_GUARDED_BY(mutex_) = 0;
    bool overflowed_ HX_GUARDED_BY(mutex_) = false;
};

} // namespace hx::passthru
