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

CMessageQueue::Lock CMessageQueue::lock() const {
    Lock held(mutex_, std::defer_lock);
    (void)held.try_lock_for(lockWait_);
    return held;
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

    Lock held = lock();
    if (!held.owns_lock()) {
        return {QueueStatus::LockTimeout, 0};
    }
    if (entries_.size() >= capacity_) {
        entries_.pop_front();
        overflowed_ = true;
    }
    copy.sequence = ++lastSequence_;
    const uint64_t sequence = copy.sequence;
    entries_.push_back(std::move(copy));
    held.unlock();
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
    Lock held = lock();
    if (!held.owns_lock()) {
        return {QueueStatus::LockTimeout, 0, false};
    }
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
    Lock held = lock();
    if (!held.owns_lock() || entries_.empty()) {
        return std::nullopt;
    }
    StoredMsg msg = std::move(entries_.front());
    entries_.pop_front();
    overflowed_ = false;
    return msg;
}

std::optional<uint64_t> CMessageQueue::clear() {
    Lock held = lock();
    if (!held.owns_lock()) {
        return std::nullopt;
    }
    entries_.clear();
    overflowed_ = false;
    return lastSequence_;
}

bool CMessageQueue::waitForData(std::chrono::steady_clock::time_point deadline) {
    Lock held(mutex_, std::defer_lock);
    if (!held.try_lock_until(deadline)) {
        return false;
    }
    return dataArrived_.wait_until(held, deadline, [this] { return !entries_.empty(); });
}

bool CMessageQueue::isFull() const {
    Lock held = lock();
    return held.owns_lock() && entries_.size() >= capacity_;
}

bool CMessageQueue::isEmpty() const {
    Lock held = lock();
    return !held.owns_lock() || entries_.empty();
}

bool CMessageQueue::hasOverflowed() const {
    Lock held = lock();
    return held.owns_lock() && overflowed_;
}

size_t CMessageQueue::size() const {
    Lock held = lock();
    return held.owns_lock() ? entries_.size() : 0;
}

} // namespace hx::passthru
