#pragma once
// A mutex whose acquisition can be bounded, known to the thread-safety analysis as a capability
// (see thread_annotations.h): std::timed_mutex underneath.
//
//   if (!mutex_.try_lock_until(deadline))
//       return timedOut;
//   hx::platform::TimedMutexLock lock(mutex_, std::adopt_lock);
//
// TimedMutexLock is BasicLockable, so std::condition_variable_any can wait on it.
#include <chrono>
#include <mutex>

#include "hx/platform/thread_annotations.h"

namespace hx::platform {

class HX_CAPABILITY("mutex") TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock() HX_ACQUIRE() { native_.lock(); }
    bool try_lock() HX_TRY_ACQUIRE(true) { return native_.try_lock(); }
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) HX_TRY_ACQUIRE(true) {
        return native_.try_lock_until(deadline);
    }
    void unlock() HX_RELEASE() { native_.unlock(); }

private:
    friend class TimedMutexLock;
    std::timed_mutex native_;
};

class HX_SCOPED_CAPABILITY TimedMutexLock {
public:
    explicit TimedMutexLock(TimedMutex& mutex) HX_ACQUIRE(mutex) : lock_(mutex.native_) {}
    // Takes over a mutex the caller already holds (after a successful try_lock_until).
    TimedMutexLock(TimedMutex& mutex, std::adopt_lock_t) HX_REQUIRES(mutex)
        : lock_(mutex.native_, std::adopt_lock) {}
    ~TimedMutexLock() HX_RELEASE() {}
    TimedMutexLock(const TimedMutexLock&) = delete;
    TimedMutexLock& operator=(const TimedMutexLock&) = delete;

    // Lets go early and takes the mutex again within the scope; also what
    // std::condition_variable_any uses while it waits.
    void lock() HX_ACQUIRE() { lock_.lock(); }
    void unlock() HX_RELEASE() { lock_.unlock(); }

private:
    std::unique_lock<std::timed_mutex> lock_;
};

} // namespace hx::platform
