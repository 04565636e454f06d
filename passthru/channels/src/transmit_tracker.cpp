/*
 * Tracks transmit progress by sequence number. Producers record the highest queued sequence, the
 * sending side records each finished or discarded one, and waiters block on changed_ until their
 * target is reached or the tracker is closed. done_ and queued_ only grow, through std::max under
 * mutex_, while lastSent_ and lastResult_ keep just the most recent send. Each change notifies all
 * waiters after the lock is released.
 */
#include "hx/passthru/channels/transmit_tracker.h"

#include <algorithm>

namespace hx::passthru {

void CTransmitTracker::queued(uint64_t sequence) {
    platform::MutexLock lock(mutex_);
    // std::max keeps queued_ from going backwards when calls arrive out of order.
    queued_ = std::max(queued_, sequence);
}

void CTransmitTracker::sent(uint64_t sequence, uint32_t result) {
    {
        platform::MutexLock lock(mutex_);
        done_ = std::max(done_, sequence);
        lastSent_ = sequence;
        lastResult_ = result;
    }
    changed_.notify_all();
}

void CTransmitTracker::discarded(uint64_t upToSequence) {
    {
        platform::MutexLock lock(mutex_);
        done_ = std::max(done_, upToSequence);
        // Raising queued_ too means waitAllSent sees done_ >= queued_ once everything up to this
        // point is thrown away.
        queued_ = std::max(queued_, upToSequence);
    }
    changed_.notify_all();
}

void CTransmitTracker::close() {
    {
        platform::MutexLock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

CTransmitTracker::Outcome CTransmitTracker::waitAllSent(Deadline deadline) {
    platform::MutexLock lock(mutex_);
    if (!lock.waitUntil(changed_, deadline,
                        [this]() HX_REQUIRES(mutex_) { return closed_ || done_ >= queued_; })) {
        return Outcome::TimedOut;
    }
    // Closed wins, even when everything was also sent.
    return closed_ ? Outcome::Dropped : Outcome::Sent;
}

CTransmitTracker::Wait CTransmitTracker::waitSent(uint64_t sequence, Deadline deadline) {
    platform::MutexLock lock(mutex_);
    if (!lock.waitUntil(changed_, deadline,
                        [&]() HX_REQUIRES(mutex_) { return closed_ || done_ >= sequence; })) {
        return {Outcome::TimedOut, 0};
    }
    // Only the latest send carries a result. Waiting on 5 while 5 and then 6 are sent finds
    // lastSent_ at 6 and reports Dropped. A sequence covered by discarded() is reported the same
    // way.
    if (done_ >= sequence && lastSent_ == sequence) {
        return {Outcome::Sent, lastResult_};
    }
    return {Outcome::Dropped, 0};
}

} // namespace hx::passthru
