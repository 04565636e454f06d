#include "hx/passthru/channels/receive_signal.h"

namespace hx::passthru {

CReceiveSignal& CReceiveSignal::shared() {
    static CReceiveSignal signal;
    return signal;
}

uint64_t CReceiveSignal::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void CReceiveSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

bool CReceiveSignal::waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return generation_ != seen; });
}

} // namespace hx::passthru
