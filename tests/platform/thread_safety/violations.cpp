// Compiled by the thread-safety checks of the build (HX_THREAD_SAFETY): with VIOLATION 0 it is
// correct and must compile; each other value breaks one locking rule that the compiler must refuse.
#include <chrono>
#include <condition_variable>

#include "hx/platform/mutex.h"
#include "hx/platform/recursive_mutex.h"
#include "hx/platform/timed_mutex.h"

namespace {

class Account {
public:
    void deposit(int amount) HX_EXCLUDES(mutex_) {
        hx::platform::MutexLock lock(mutex_);
        addLocked(amount);
#if VIOLATION == 3
        lock.unlock();
        balance_ += amount;
#endif
    }

    void awaitAtLeast(int amount) HX_EXCLUDES(mutex_) {
        hx::platform::MutexLock lock(mutex_);
#if VIOLATION == 4
        lock.wait(changed_, [&] { return balance_ >= amount; });
#else
        lock.wait(changed_, [&]() HX_REQUIRES(mutex_) { return balance_ >= amount; });
#endif
    }

    void reset() {
#if VIOLATION == 1
        balance_ = 0;
#elif VIOLATION == 2
        addLocked(-1);
#else
        hx::platform::MutexLock lock(mutex_);
        balance_ = 0;
#endif
    }

    bool tryReset() HX_EXCLUDES(mutex_) {
#if VIOLATION != 5
        if (!mutex_.try_lock()) {
            return false;
        }
#endif
        hx::platform::MutexLock lock(mutex_, std::adopt_lock);
        balance_ = 0;
        return true;
    }

private:
    void addLocked(int amount) HX_REQUIRES(mutex_) {
        balance_ += amount;
        changed_.notify_all();
    }

    hx::platform::Mutex mutex_;
    std::condition_variable changed_;
    int balance_ HX_GUARDED_BY(mutex_) = 0;
};

// A queue whose producers give up after a bounded wait for the lock.
class Queue {
public:
    bool push(int value) HX_EXCLUDES(mutex_) {
#if VIOLATION == 6
        (void)mutex_.try_lock_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
#else
        if (!mutex_.try_lock_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) {
            return false;
        }
#endif
        hx::platform::TimedMutexLock lock(mutex_, std::adopt_lock);
        last_ = value;
        return true;
    }

private:
    hx::platform::TimedMutex mutex_;
    int last_ HX_GUARDED_BY(mutex_) = 0;
};

class Registry {
public:
    void add() HX_EXCLUDES(mutex_) {
#if VIOLATION == 7
        ++count_;
#else
        mutex_.lock();
        ++count_;
        mutex_.unlock();
#endif
    }

private:
    hx::platform::RecursiveMutex mutex_;
    int count_ HX_GUARDED_BY(mutex_) = 0;
};

} // namespace

int main() {
    Account account;
    account.deposit(1);
    account.awaitAtLeast(1);
    account.reset();
    account.tryReset();
    Queue queue;
    queue.push(1);
    Registry registry;
    registry.add();
}
