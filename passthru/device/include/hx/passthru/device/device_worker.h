#pragma once
// A small thread owned by the device that runs work the VNI reader must not do itself: anything
// that sends a request and waits for its reply (the reader is the one that would read the reply).
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "hx/platform/mutex.h"
#include "hx/platform/thread_annotations.h"

namespace hx::passthru {

class DeviceWorker {
public:
    DeviceWorker();
    // Runs what is queued, then ends the thread.
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Queues work; it runs in order on the worker thread. False once the worker is stopping.
    bool post(std::function<void()> work) HX_EXCLUDES(mutex_);
    // Waits until everything posted before the call has run (bounded); false on time-out.
    bool drain(std::chrono::milliseconds timeout) HX_EXCLUDES(mutex_);

private:
    void run() HX_EXCLUDES(mutex_);

    platform::Mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_ HX_GUARDED_BY(mutex_);
    bool stopping_ HX_GUARDED_BY(mutex_) = false;
    bool busy_ HX_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

} // namespace hx::passthru
