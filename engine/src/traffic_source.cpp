#include "traffic_source.h"

#include <algorithm>

#include "can_bus.h"

namespace hx::engine {

namespace {
constexpr auto kRoomWait = std::chrono::milliseconds(100);
}

TrafficSource::TrafficSource(CanBus& bus, const TrafficSetup& setup) : bus_(bus), setup_(setup) {}

TrafficSource::~TrafficSource() {
    stop();
}

void TrafficSource::start() {
    platform::MutexLock control(controlMutex_);
    {
        platform::MutexLock lock(mutex_);
        if (running_) {
            return;
        }
    }
    if (thread_.joinable()) {
        thread_.join(); // the last run has ended
    }
    {
        platform::MutexLock lock(mutex_);
        stopping_ = false;
        running_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

void TrafficSource::stop() {
    platform::MutexLock control(controlMutex_);
    {
        platform::MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool TrafficSource::sleepUntil(BusClock::time_point until) {
    platform::MutexLock lock(mutex_);
    lock.waitUntil(changed_, until, [this]() HX_REQUIRES(mutex_) { return stopping_; });
    return !stopping_;
}

BusFrame TrafficSource::frame(uint64_t number) const {
    BusFrame f;
    f.id = setup_.id;
    f.flags =
        static_cast<uint8_t>((setup_.extended ? BusFrame::kExtended : 0) | (setup_.fd ? BusFrame::kFd : 0) |
                             (setup_.bitRateSwitch ? BusFrame::kBitRateSwitch : 0));
    f.length = setup_.length;
    const size_t counterBytes = std::min<size_t>(4, f.length);
    for (size_t i = 0; i < counterBytes; ++i) {
        f.data[i] = static_cast<uint8_t>(number >> (8 * (counterBytes - 1 - i)));
    }
    return f;
}

void TrafficSource::run() {
    const auto begin = BusClock::now() + std::chrono::milliseconds(setup_.delayMs);
    uint64_t sent = 0;
    if (sleepUntil(begin)) {
        while (sent < setup_.count) {
            size_t n = std::min<uint64_t>(kBatch, setup_.count - sent);
            if (setup_.rate) {
                // Frame k is due k/rate seconds after the start.
                const auto due = [&](uint64_t k) {
                    return begin + std::chrono::nanoseconds(k * 1000000000ull / *setup_.rate);
                };
                const auto now = BusClock::now();
                size_t ready = 0;
                while (ready < n && due(sent + ready) <= now) {
                    ++ready;
                }
                if (ready == 0) {
                    if (!sleepUntil(due(sent))) {
                        break;
                    }
                    continue;
                }
                n = ready;
            } else if (!bus_.waitForRoom(kRoomWait)) {
                if (!sleepUntil(BusClock::now() + std::chrono::milliseconds(1))) {
                    break;
                }
                continue;
            }
            for (size_t i = 0; i < n; ++i) {
                batch_[i] = frame(sent + i);
            }
            bus_.transmit(std::span(batch_.data(), n), this);
            sent += n;
            platform::MutexLock lock(mutex_);
            if (stopping_) {
                break;
            }
        }
    }
    platform::MutexLock lock(mutex_);
    running_ = false;
}

} // namespace hx::engine
