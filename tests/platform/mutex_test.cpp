#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>
#include <vector>

#include "hx/platform/mutex.h"
#include "hx/platform/recursive_mutex.h"
#include "hx/platform/timed_mutex.h"

namespace hx::platform {
namespace {

constexpr std::chrono::seconds longWait{10};

// What the tests need of std::latch. std::latch waits on an atomic, and the mingw-w64 build of the
// standard library can miss that wake-up (the program hangs under Wine now and then); a mutex and
// a condition variable cannot.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) {
            zero_.notify_all();
        }
    }
    void wait() {
        std::unique_lock lock(mutex_);
        zero_.wait(lock, [this] { return count_ <= 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int count_;
};

struct Counter {
    Mutex mutex;
    std::condition_variable changed;
    int count HX_GUARDED_BY(mutex) = 0;
};

TEST(MutexTest, ScopedLockExcludesOtherThreads) {
    Counter counter;
    // Counts threads holding the lock; each yields while it holds it, so without exclusion another
    // thread is soon found inside too.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    Latch start(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 500; ++i) {
                MutexLock lock(counter.mutex);
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                std::this_thread::yield();
                counter.count = counter.count + 1;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    MutexLock lock(counter.mutex);
    EXPECT_EQ(counter.count, 2000);
}

TEST(MutexTest, WaitHelperLetsGoWhileAsleepAndHoldsAgainOnReturn) {
    Counter counter;
    std::thread producer([&] {
        MutexLock lock(counter.mutex);
        counter.count = 1;
        counter.changed.notify_all();
    });
    {
        MutexLock lock(counter.mutex);
        EXPECT_TRUE(lock.waitFor(counter.changed, longWait,
                                 [&]() HX_REQUIRES(counter.mutex) { return counter.count == 1; }));
        // Held again: no other thread can take it now.
        std::thread prober([&] {
            const bool taken = counter.mutex.try_lock();
            if (taken) {
                counter.mutex.unlock();
            }
            EXPECT_FALSE(taken);
        });
        prober.join();
    }
    producer.join();

    MutexLock lock(counter.mutex);
    EXPECT_FALSE(lock.waitFor(counter.changed, std::chrono::milliseconds(20),
                              [&]() HX_REQUIRES(counter.mutex) { return counter.count == 2; }));
}

TEST(MutexTest, UnlockInsideTheScopeLetsOthersInAndConditionVariableAnyWaitsOnTheLock) {
    Counter counter;
    std::condition_variable_any changed;
    MutexLock lock(counter.mutex);
    lock.unlock();
    std::thread other([&] {
        if (counter.mutex.try_lock()) {
            counter.count = 5;
            counter.mutex.unlock();
        } else {
            ADD_FAILURE() << "the scope let go, so another thread can take the mutex";
        }
    });
    other.join();
    lock.lock();
    EXPECT_EQ(counter.count, 5);

    // A stop request ends a wait that nothing else would end.
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(changed.wait(lock, stop.get_token(),
                              [&]() HX_REQUIRES(counter.mutex) { return counter.count == 6; }));
    stopper.join();
    counter.count = 7; // still held after the wait
    EXPECT_EQ(counter.count, 7);
}

// True when another thread can take the mutex at once (and lets it go again).
template <typename M> bool freeForOthers(M& mutex) {
    bool taken = false;
    std::thread prober([&] {
        if (mutex.try_lock()) {
            mutex.unlock();
            taken = true;
        }
    });
    prober.join();
    return taken;
}

TEST(RecursiveMutexTest, OwnerTakesItAgainAndOthersWaitUntilEveryHoldEnds) {
    RecursiveMutex mutex;
    std::unique_lock outer(mutex);
    {
        std::unique_lock inner(mutex, std::try_to_lock);
        EXPECT_TRUE(inner.owns_lock());
        EXPECT_FALSE(freeForOthers(mutex));
    }
    EXPECT_FALSE(freeForOthers(mutex)); // the outer hold is still there
    outer.unlock();
    EXPECT_TRUE(freeForOthers(mutex));
}

struct TimedValue {
    TimedMutex mutex;
    std::condition_variable_any changed;
    int value HX_GUARDED_BY(mutex) = 0;
};

TEST(TimedMutexTest, BoundedTryGivesUpWhileHeldAndSucceedsOnceFree) {
    TimedValue guarded;
    Latch holding(1);
    Latch release(1);
    std::thread holder([&] {
        TimedMutexLock lock(guarded.mutex);
        holding.count_down();
        release.wait();
    });
    holding.wait();
    if (guarded.mutex.try_lock_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
        guarded.mutex.unlock();
        ADD_FAILURE() << "taken while another thread held it";
    }
    release.count_down();
    holder.join();
    if (!guarded.mutex.try_lock_until(std::chrono::system_clock::now() + longWait)) {
        FAIL() << "still held after the holder let go";
    }
    TimedMutexLock lock(guarded.mutex, std::adopt_lock);
    guarded.value = 1;
    EXPECT_FALSE(freeForOthers(guarded.mutex));
    lock.unlock();
    EXPECT_TRUE(freeForOthers(guarded.mutex));
}

TEST(TimedMutexTest, ConditionVariableAnyWaitsOnTheScopedLock) {
    TimedValue guarded;
    std::thread producer([&] {
        TimedMutexLock lock(guarded.mutex);
        guarded.value = 1;
        guarded.changed.notify_all();
    });
    TimedMutexLock lock(guarded.mutex);
    // Only returns if the wait lets the mutex go while asleep.
    guarded.changed.wait(lock, [&]() HX_REQUIRES(guarded.mutex) { return guarded.value == 1; });
    EXPECT_FALSE(freeForOthers(guarded.mutex));
    lock.unlock();
    producer.join();
    EXPECT_TRUE(freeForOthers(guarded.mutex));
}

} // namespace
} // namespace hx::platform
