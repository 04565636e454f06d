/*
 * Keeps one process-wide generation counter. notify bumps it and wakes all waiters, and
 * waitForChange blocks until the counter differs from the value the caller saw or the deadline
 * passes.
 */
#include "hx/passthru/channels/receive_signal.h"

namespace hx::passthru {

CReceiveSignal& CReceiveSignal::shared() {
    static CReceiveSignal signal;
    return signal;
}

uint64_t CReceiveSignal::generation() const {
    platform::MutexLock lock(mutex_);
    return generation_;
}

void CReceiveSignal::notify() {
    {
        platform::MutexLock lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

bool CReceiveSignal::waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    platform::MutexLock lock(mutex_);
    return lock.waitUntil(changed_, deadline, [&]() HX_REQUIRES(mutex_) { return generation_ != seen; });
}

} // namespace hx::passthru
