#pragma once
// A mutex and its scoped lock that clang's thread-safety analysis understands (see
// thread_annotations.h). They are std::mutex and std::unique_lock underneath, with nothing added:
// the annotations cost nothing at run time.
//
//   mutable hx::platform::Mutex mutex_;
//   std::condition_variable changed_;
//   bool ready_ HX_GUARDED_BY(mutex_) = false;
//
//   hx::platform::MutexLock lock(mutex_);
//   lock.wait(changed_, [this]() HX_REQUIRES(mutex_) { return ready_; });
//
// MutexLock is BasicLockable too, so std::condition_variable_any can wait on it when a wait must
// also be interruptible by a std::stop_token.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "hx/platform/thread_annotations.h"

namespace hx::platform {

class HX_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() HX_ACQUIRE() { native_.lock(); }
    bool try_lock() HX_TRY_ACQUIRE(true) { return native_.try_lock(); }
    void unlock() HX_RELEASE() { native_.unlock(); }

    // Tells the analysis that the caller holds the mutex where it cannot see the lock being taken
    // (a callback the owner runs under it). Checks nothing at run time.
    void assertHeld() const HX_ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    std::mutex native_;
};

class HX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) HX_ACQUIRE(mutex) : lock_(mutex.native_) {}
    // Takes over a mutex the caller already holds (after a successful try_lock).
    MutexLock(Mutex& mutex, std::adopt_lock_t) HX_REQUIRES(mutex) : lock_(mutex.native_, std::adopt_lock) {}
    ~MutexLock() HX_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets go early and takes the mutex again within the scope; also what std::condition_variable_any uses.
    void lock() HX_ACQUIRE() { lock_.lock(); }
    void unlock() HX_RELEASE() { lock_.unlock(); }

    // Waits on a std::condition_variable: the mutex is let go while asleep and held again on return.
    void wait(std::condition_variable& cv) { cv.wait(lock_); }
    template <typename Predicate> void wait(std::condition_variable& cv, Predicate ready) {
        cv.wait(lock_, std::move(ready));
    }
    template <typename Clock, typename Duration>
    std::cv_status waitUntil(std::condition_variable& cv,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return cv.wait_until(lock_, deadline);
    }
    // False when the deadline passed with the predicate still false.
    template <typename Clock, typename Duration, typename Predicate>
    bool waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate ready) {
        return cv.wait_until(lock_, deadline, std::move(ready));
    }
    template <typename Rep, typename Period, typename Predicate>
    bool waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout,
                 Predicate ready) {
        return cv.wait_for(lock_, timeout, std::move(ready));
    }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace hx::platform
