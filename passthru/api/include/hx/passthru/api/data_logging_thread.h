#pragma once
// The data-logging event thread: one per open device. It waits for the eight named events that the
// outside recording program signals and opens, pauses and closes the data log accordingly.
//
// Its stop request is a private in-process event: a named event shared with the recording program
// could be consumed by the wrong waiter or stay pending for the next session.
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>

#include "hx/platform/sync.h"

namespace hx::passthru {

class CDeviceBase;
class DataLoggingEvents;

class DataLoggingThread {
public:
    DataLoggingThread() = default;
    ~DataLoggingThread();
    DataLoggingThread(const DataLoggingThread&) = delete;
    DataLoggingThread& operator=(const DataLoggingThread&) = delete;

    // Starts the thread for this device; insideRecorder selects the group it reacts to and its
    // initial state (stop of that group). False when a thread runs already or cannot be started.
    bool start(DataLoggingEvents& events, CDeviceBase* device, bool insideRecorder);
    // Asks the thread to end and waits for it. With a bound, a thread that has not ended in time
    // is left to finish on its own (it touches nothing of the library after its last step);
    // returns whether it ended.
    bool stop(std::optional<hx::platform::Millis> bound = std::nullopt);
    bool running() const { return thread_.joinable(); }

    // Index of the last event handled (the thread's state), for tests and the log.
    size_t state() const { return state_.load(); }

private:
    void run(DataLoggingEvents& events, CDeviceBase* device, size_t group);
    void handle(size_t action, size_t index, size_t group, CDeviceBase* device);

    std::thread thread_;
    hx::platform::Event stop_{false, false};
    hx::platform::Event finished_{true, false};
    std::atomic<size_t> state_{0};
};

} // namespace hx::passthru
