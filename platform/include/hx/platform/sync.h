#pragma once
// In-process events: manual or auto reset, timed waits and waits for any of several.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "hx/platform/mutex.h"

namespace hx::platform {

using Millis = std::chrono::milliseconds;

namespace detail {
// Told when an event it watches is set; the platform layer's multi-object waits use it.
class EventWaiter {
public:
    virtual void wake() = 0;

protected:
    ~EventWaiter() = default;
};
struct EventAccess;
} // namespace detail

class Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const;
    // True when signalled within timeout (an auto-reset event is consumed); nullopt waits forever.
    bool wait(std::optional<Millis> timeout);

private:
    friend struct detail::EventAccess;
    bool tryConsumeLocked() HX_REQUIRES(mutex_);
    mutable Mutex mutex_;
    std::condition_variable cv_;
    const bool manualReset_;
    bool signalled_ HX_GUARDED_BY(mutex_);
    std::vector<detail::EventWaiter*> waiters_ HX_GUARDED_BY(mutex_);
};

// Index of the first signalled event (the lowest index wins when several are), or nullopt on
// timeout. Only the returned auto-reset event is consumed. An empty list returns nullopt at once.
std::optional<size_t> waitForAny(std::span<Event* const> events, std::optional<Millis> timeout);

} // namespace hx::platform
