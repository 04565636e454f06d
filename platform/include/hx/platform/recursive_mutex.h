#pragma once
// A recursive mutex the thread-safety analysis knows as a capability (see thread_annotations.h):
// std::recursive_mutex underneath. The analysis does not count re-entries, so take it once per
// scope where it can see the lock; std::unique_lock over it serves a lock taken with try_to_lock.
#include <mutex>

#include "hx/platform/thread_annotations.h"

namespace hx::platform {

class HX_CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() HX_ACQUIRE() { native_.lock(); }
    bool try_lock() HX_TRY_ACQUIRE(true) { return native_.try_lock(); }
    void unlock() HX_RELEASE() { native_.unlock(); }

private:
    std::recursive_mutex native_;
};

} // namespace hx::platform
