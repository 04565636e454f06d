// The device's worker thread.
#include "hx/passthru/device/device_worker.h"

namespace hx::passthru {

DeviceWorker::DeviceWorker() {
    // The thread starts at once, so post may be called as soon as the constructor returns.
    thread_ = std::thread([this] { run(); });
}

DeviceWorker::~DeviceWorker() {
    {
        platform::MutexLock lock(mutex_);
        // stopping_ is set under the mutex so run's wait cannot miss it; run still finishes every
        // queued item before it returns, and join waits for that.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool DeviceWorker::post(std::function<void()> work) {
    {
        platform::MutexLock lock(mutex_);
        // Once the destructor has begun, work is refused and the false return tells the caller it
        // will never run.
        if (stopping_)
            return false;
        queue_.push_back(std::move(work));
    }
    changed_.notify_all();
    return true;
}

bool DeviceWorker::drain(std::chrono::milliseconds timeout) {
    platform::MutexLock lock(mutex_);
    // Returns true once the queue is empty and no item is running, or false when the timeout
    // passes first.
    return lock.waitFor(changed_, timeout, [this]() HX_REQUIRES(mutex_) { return queue_.empty() && !busy_; });
}

void DeviceWorker::run() {
    platform::MutexLock lock(mutex_);
    for (;;) {
        lock.wait(changed_, [this]() HX_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, and nothing left to run
        auto work = std::move(queue_.front());
        queue_.pop_front();
        // busy_ keeps drain waiting while the last popped item still runs, even though the queue
        // is already empty.
        busy_ = true;
        // The lock is released around the work so post and drain are not blocked while it runs.
        lock.unlock();
        work();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace hx::passthru
