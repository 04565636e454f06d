#pragma once
// A lock whose waits can be bounded, built on a mutex and a condition variable (the thread
// sanitizer does not follow std::timed_mutex's timed waits). Usable with std::unique_lock and
// std::condition_variable_any. The thread-safety analysis knows it as a capability: take it with
// try_lock_for and hand it to a TimedLockHold, so fields marked HX_GUARDED_BY it are checked.
//
//   if (!mutex_.try_lock_for(wait))
//       return false;
//   TimedLockHold hold(mutex_, std::adopt_lock);
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hx/platform/mutex.h"

namespace hx::passthru {

class HX_CAPABILITY("mutex") TimedLock {
public:
    void lock() HX_ACQUIRE() {
        platform::MutexLock guard(mutex_);
        guard.wait(released_, [this]() HX_REQUIRES(mutex_) { return !held_; });
        held_ = true;
    }
    bool try_lock() HX_TRY_ACQUIRE(true) {
        platform::MutexLock guard(mutex_);
        if (held_)
            return false;
        held_ = true;
        return true;
    }
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) HX_TRY_ACQUIRE(true) {
        platform::MutexLock guard(mutex_);
        if (!guard.waitUntil(released_, deadline, [this]() HX_REQUIRES(mutex_) { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) HX_TRY_ACQUIRE(true) {
        return try_lock_until(std::chrono::steady_clock::now() + wait);
    }
    void unlock() HX_RELEASE() {
        {
            platform::MutexLock guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    platform::Mutex mutex_;
    std::condition_variable released_;
    bool held_ HX_GUARDED_BY(mutex_) = false;
};

// Holds a TimedLock the caller took (try_lock_for) until the end of the scope.
class HX_SCOPED_CAPABILITY TimedLockHold {
public:
    TimedLockHold(TimedLock& lock, std::adopt_lock_t) HX_REQUIRES(lock) : lock_(lock) {}
    ~TimedLockHold() HX_RELEASE() { lock_.unlock(); }
    TimedLockHold(const TimedLockHold&) = delete;
    TimedLockHold& operator=(const TimedLockHold&) = delete;

private:
    TimedLock& lock_;
};

} // namespace hx::passthru
