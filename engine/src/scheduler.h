#pragma once
// Runs tasks after a delay on one thread of its own (delayed replies, timed faults).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "hx/platform/mutex.h"

namespace hx::engine {

class Scheduler {
public:
    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    using Clock = std::chrono::steady_clock;
    void after(std::chrono::milliseconds delay, std::function<void()> task);
    // At a point in time (periodic work keeps its own schedule, so it does not drift).
    void at(Clock::time_point when, std::function<void()> task);
    // Drops the tasks not yet run and joins the thread; later calls to after() are ignored.
    void stop();

private:
    void run();
    platform::Mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::function<void()>> tasks_ HX_GUARDED_BY(mutex_);
    bool stopping_ HX_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

} // namespace hx::engine
