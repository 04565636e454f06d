// In-process events. waitForAny registers one waiter with every event it watches, so a set()
// on any of them wakes it directly: no polling and no per-event thread.
#include <algorithm>
#include <chrono>

#include "event_access.h"
#include "hx/platform/sync.h"

namespace hx::platform {

namespace detail {

bool EventAccess::tryConsume(Event& event) {
    MutexLock lock(event.mutex_);
    return event.tryConsumeLocked();
}

void EventAccess::addWaiter(Event& event, EventWaiter& waiter) {
    MutexLock lock(event.mutex_);
    event.waiters_.push_back(&waiter);
}

void EventAccess::removeWaiter(Event& event, EventWaiter& waiter) {
    MutexLock lock(event.mutex_);
    auto& list = event.waiters_;
    // One registration per call, so a wait that lists an event twice removes it twice.
    if (auto it = std::find(list.begin(), list.end(), &waiter); it != list.end()) {
        list.erase(it);
    }
}

} // namespace detail

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), signalled_(initiallySet) {}

Event::~Event() = default;

void Event::set() {
    MutexLock lock(mutex_);
    signalled_ = true;
    cv_.notify_all();
    // Lock order is always event, then waiter: waiters never take an event lock inside wake().
    for (detail::EventWaiter* waiter : waiters_) {
        waiter->wake();
    }
}

void Event::reset() {
    MutexLock lock(mutex_);
    signalled_ = false;
}

bool Event::isSet() const {
    MutexLock lock(mutex_);
    return signalled_;
}

bool Event::tryConsumeLocked() {
    if (!signalled_) {
        return false;
    }
    if (!manualReset_) {
        signalled_ = false;
    }
    return true;
}

bool Event::wait(std::optional<Millis> timeout) {
    MutexLock lock(mutex_);
    const auto signalled = [this]() HX_REQUIRES(mutex_) { return signalled_; };
    if (timeout) {
        lock.waitFor(cv_, *timeout, signalled);
    } else {
        lock.wait(cv_, signalled);
    }
    return tryConsumeLocked();
}

namespace {

class ConditionWaiter final : public detail::EventWaiter {
public:
    void wake() override {
        MutexLock lock(mutex_);
        woken_ = true;
        cv_.notify_one();
    }

    // False when the deadline passed without a wake.
    bool waitAndClear(std::optional<std::chrono::steady_clock::time_point> deadline) {
        MutexLock lock(mutex_);
        const auto woken = [this]() HX_REQUIRES(mutex_) { return woken_; };
        if (deadline) {
            if (!lock.waitUntil(cv_, *deadline, woken)) {
                return false;
            }
        } else {
            lock.wait(cv_, woken);
        }
        woken_ = false;
        return true;
    }

private:
    Mutex mutex_;
    std::condition_variable cv_;
    bool woken_ HX_GUARDED_BY(mutex_) = false;
};

std::optional<size_t> consumeFirstSignalled(std::span<Event* const> events) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (detail::EventAccess::tryConsume(*events[i])) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<size_t> waitForAny(std::span<Event* const> events, std::optional<Millis> timeout) {
    // Nothing could ever wake an empty wait.
    if (events.empty()) {
        return std::nullopt;
    }
    if (auto index = consumeFirstSignalled(events)) {
        return index;
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) {
        deadline = std::chrono::steady_clock::now() + *timeout;
    }

    ConditionWaiter waiter;
    for (Event* event : events) {
        detail::EventAccess::addWaiter(*event, waiter);
    }
    std::optional<size_t> result;
    for (;;) {
        // Registered before this check, so a set() racing with it still wakes the wait below.
        result = consumeFirstSignalled(events);
        if (result || !waiter.waitAndClear(deadline)) {
            break;
        }
    }
    if (!result) {
        // A set() right at the deadline still counts.
        result = consumeFirstSignalled(events);
    }
    for (Event* event : events) {
        detail::EventAccess::removeWaiter(*event, waiter);
    }
    return result;
}

} // namespace hx::platform
