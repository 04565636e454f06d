// In-process events. waitForAny registers one waiter with every event it watches, so a set()
// on any of them wakes it directly: no polling and no per-event thread.
#include <algorithm>
#include <chrono>

#include "hx/platform/sync.h"

namespace hx::platform {

struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;

    void wake() {
        std::lock_guard lock(mutex);
        woken = true;
        cv.notify_one();
    }
};

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), signalled_(initiallySet) {}

Event::~Event() = default;

void Event::set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_all();
    // Lock order is always event, then waiter; waitForAny never holds a waiter lock while taking an event
    // lock.
    for (Waiter* waiter : waiters_) {
        waiter->wake();
    }
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::isSet() const {
    std::lock_guard lock(mutex_);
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
    std::unique_lock lock(mutex_);
    const auto signalled = [this] { return signalled_; };
    if (timeout) {
        cv_.wait_for(lock, *timeout, signalled);
    } else {
        cv_.wait(lock, signalled);
    }
    return tryConsumeLocked();
}

namespace {

template <typename TryConsume>
std::optional<size_t> consumeFirstSignalled(std::span<Event* const> events, TryConsume tryConsume) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (tryConsume(*events[i])) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<size_t> waitForAny(std::span<Event* const> events, std::optional<Millis> timeout) {
    // Nothing could ever wake an empty wait without a limit.
    if (events.empty()) {
        return std::nullopt;
    }
    const auto tryConsume = [](Event& event) {
        std::lock_guard lock(event.mutex_);
        return event.tryConsumeLocked();
    };
    if (auto index = consumeFirstSignalled(events, tryConsume)) {
        return index;
    }

    Event::Waiter waiter;
    for (Event* event : events) {
        std::lock_guard lock(event->mutex_);
        event->waiters_.push_back(&waiter);
    }

    const auto deadline =
        timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
    std::optional<size_t> result;
    for (;;) {
        // Registered before this check, so a set() racing with it still wakes the wait below.
        result = consumeFirstSignalled(events, tryConsume);
        if (result) {
            break;
        }
        std::unique_lock lock(waiter.mutex);
        if (timeout) {
            if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.woken; })) {
                lock.unlock();
                result = consumeFirstSignalled(events, tryConsume);
                break;
            }
        } else {
            waiter.cv.wait(lock, [&] { return waiter.woken; });
        }
        waiter.woken = false;
    }

    for (Event* event : events) {
        std::lock_guard lock(event->mutex_);
        auto& list = event->waiters_;
        // One registration per occurrence, so a span listing an event twice removes it twice.
        if (auto it = std::find(list.begin(), list.end(), &waiter); it != list.end()) {
            list.erase(it);
        }
    }
    return result;
}

} // namespace hx::platform
