#include "hx/passthru/channels/message_queue.h"

#include <algorithm>
#include <cstring>

namespace hx::passthru {

PASSTHRU_MSG StoredMsg::view() {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = protocolId;
    msg.MsgHandle = msgHandle;
    msg.RxStatus = rxStatus;
    msg.TxFlags = txFlags;
    msg.Timestamp = timestamp;
    msg.DataSize = dataSize;
    msg.ExtraDataIndex = extraDataIndex;
    msg.DataBuffer = data.empty() ? nullptr : data.data();
    // The copy holds exactly DataSize bytes; a reader must not look further.
    msg.DataBufferSize = static_cast<uint32_t>(data.size());
    return msg;
}

CMessageQueue::CMessageQueue(size_t capacity, std::chrono::milliseconds lockWait)
    : capacity_(std::max<size_t>(capacity, 1)), lockWait_(lockWait) {}

bool CMessageQueue::lock() const {
    return mutex_.try_lock_for(lockWait_);
}

QueueWriteResult CMessageQueue::write(const PASSTHRU_MSG& msg) {
    if (msg.DataSize > 0 && (msg.DataBuffer == nullptr || msg.DataSize > msg.DataBufferSize)) {
        return {QueueStatus::InvalidMessage, 0};
    }
    StoredMsg copy;
    copy.protocolId = msg.ProtocolID;
    copy.msgHandle = msg.MsgHandle;
    copy.rxStatus = msg.RxStatus;
    copy.txFlags = msg.TxFlags;
    copy.timestamp = msg.Timestamp;
    copy.dataSize = msg.DataSize;
    copy.extraDataIndex = msg.ExtraDataIndex;
    copy.senderBufferSize = msg.DataBufferSize;
    copy.data.assign(msg.DataBuffer, msg.DataBuffer + msg.DataSize);

    if (!lock()) {
        return {QueueStatus::LockTimeout, 0};
    }
    uint64_t sequence = 0;
    {
        TimedLockHold held(mutex_, std::adopt_lock);
        if (entries_.size() >= capacity_) {
            entries_.pop_front();
            overflowed_ = true;
        }
        copy.sequence = ++lastSequence_;
        sequence = copy.sequence;
        entries_.push_back(std::move(copy));
    }
    dataArrived_.notify_all();
    return {QueueStatus::Ok, sequence};
}

namespace {

void copyOut(const StoredMsg& from, PASSTHRU_MSG& to) {
    to.ProtocolID = from.protocolId;
    to.MsgHandle = from.msgHandle;
    to.RxStatus = from.rxStatus;
    to.TxFlags = from.txFlags;
    to.Timestamp = from.timestamp;
    to.DataSize = from.dataSize;
    to.ExtraDataIndex = from.extraDataIndex;
    if (to.DataBuffer != nullptr) {
        const size_t n = std::min<size_t>(from.data.size(), to.DataBufferSize);
        if (n > 0) {
            std::memcpy(to.DataBuffer, from.data.data(), n);
        }
    }
}

} // namespace

QueueReadResult CMessageQueue::read(PASSTHRU_MSG* out, uint32_t maxCount) {
    if (!lock()) {
        return {QueueStatus::LockTimeout, 0, false};
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    QueueReadResult result;
    result.overflowed = overflowed_;
    while (result.taken < maxCount && !entries_.empty()) {
        copyOut(entries_.front(), out[result.taken]);
        entries_.pop_front();
        ++result.taken;
    }
    if (result.taken > 0) {
        overflowed_ = false;
    }
    return result;
}

std::optional<StoredMsg> CMessageQueue::takeOne() {
    if (!lock()) {
        return std::nullopt;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    if (entries_.empty()) {
        return std::nullopt;
    }
    StoredMsg msg = std::move(entries_.front());
    entries_.pop_front();
    overflowed_ = false;
    return msg;
}

std::optional<uint64_t> CMessageQueue::clear() {
    if (!lock()) {
        return std::nullopt;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    entries_.clear();
    overflowed_ = false;
    return lastSequence_;
}

bool CMessageQueue::waitForData(std::chrono::steady_clock::time_point deadline) {
    if (!mutex_.try_lock_until(deadline)) {
        return false;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    // The wait lets the lock itself go while asleep and takes it again before it returns.
    return dataArrived_.wait_until(mutex_, deadline,
                                   [this]() HX_REQUIRES(mutex_) { return !entries_.empty(); });
}

bool CMessageQueue::isFull() const {
    if (!lock()) {
        return false;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    return entries_.size() >= capacity_;
}

bool CMessageQueue::isEmpty() const {
    if (!lock()) {
        return true;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    return entries_.empty();
}

bool CMessageQueue::hasOverflowed() const {
    if (!lock()) {
        return false;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    return overflowed_;
}

size_t CMessageQueue::size() const {
    if (!lock()) {
        return 0;
    }
    TimedLockHold held(mutex_, std::adopt_lock);
    return entries_.size();
}

} // namespace hx::passthru
