#pragma once
// Lets a thread wait until any channel of the library has received a message (PassThruSelect)
// instead of polling the channels' queues.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "hx/platform/mutex.h"

namespace hx::passthru {

class CReceiveSignal {
public:
    // The signal every channel of the library raises.
    static CReceiveSignal& shared();

    // Take this before looking at the queues, then wait for a change from it.
    uint64_t generation() const;
    void notify();
    // True when a message arrived since `seen`; false at the deadline.
    bool waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline);

private:
    mutable platform::Mutex mutex_;
    std::condition_variable changed_;
    uint64_t generation_ HX_GUARDED_BY(mutex_) = 0;
};

} // namespace hx::passthru
