#pragma once
// What the ports of the CAN-family modules (CAN, CAN FD, ISO 15765, ISO 15765 over CAN FD) have in
// common: the module-command dispatch (Initialize and Uninitialize at any time, every other command
// only once initialised), the handles 1..255, and the periodic messages, each firing sent from the
// scheduler for as long as its handle still holds it. Each port keeps what its bus class does.
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "can_request.h"
#include "device_module.h"
#include "hx/platform/mutex.h"
#include "hx/wire/codes.h"

namespace hx::engine {

// The lowest handle 1..255 that none of the maps holds.
template <typename... Maps> std::optional<uint8_t> freeHandle(const Maps&... maps) {
    for (unsigned h = 1; h <= 255; ++h) {
        const auto handle = static_cast<uint8_t>(h);
        if ((!maps.contains(handle) && ...)) {
            return handle;
        }
    }
    return std::nullopt;
}

// Stops one entry (by handle) or all of them (nullopt); false when no entry has that handle.
template <typename Map> bool eraseHandles(Map& map, std::optional<uint8_t> handle) {
    if (!handle) {
        map.clear();
        return true;
    }
    return map.erase(*handle) > 0;
}

// Pass and block filters on raw frames: a frame passes when a pass filter matches it and no block
// filter does.
bool passesFilters(const std::map<uint8_t, CanFilter>& filters, const BusFrame& frame);

// Periodic is the decoded Start periodic request: its intervalMs and the message it sends.
template <typename Periodic> class ModulePort {
public:
    virtual ~ModulePort() = default;
    ModulePort(const ModulePort&) = delete;
    ModulePort& operator=(const ModulePort&) = delete;

    // The reply data of a module command, or nullopt for the error reply.
    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data);
    // Leaves the bus and stops everything; the module is being closed.
    void close() { uninitialize(); }

protected:
    explicit ModulePort(const ModuleContext& context)
        : sink_(context.sink), scheduler_(context.scheduler), moduleId_(context.moduleId),
          epoch_(context.deviceEpoch) {}

    // The port as its timer tasks hold it, so that they can find out it has gone.
    virtual std::weak_ptr<ModulePort> weakPort() = 0;
    virtual std::optional<wire::Bytes> initialize(wire::ByteView data) = 0;
    virtual void uninitialize() = 0;
    virtual std::optional<wire::Bytes> write(wire::ByteView data) = 0;
    virtual std::optional<Periodic> decodePeriodic(wire::ByteView data) const = 0;
    // Whether a decoded periodic message may start now.
    virtual bool periodicAllowed(const Periodic&) const HX_REQUIRES(mutex_) { return true; }
    // Sends one firing of a periodic message.
    virtual void sendPeriodic(Periodic message) = 0;
    virtual std::optional<wire::Bytes> startFilter(wire::ByteView data) = 0;
    // One filter (by handle) or all of them (nullopt); nullopt when no filter has that handle.
    virtual std::optional<wire::Bytes> stopFilters(std::optional<uint8_t> handle) = 0;
    virtual std::optional<wire::Bytes> ioControl(wire::ByteView data) = 0;

    void clearPeriodics() HX_REQUIRES(mutex_) { periodics_.clear(); }

    NotificationSink& sink_;
    Scheduler& scheduler_;
    const uint8_t moduleId_;
    const BusClock::time_point epoch_;

    mutable platform::Mutex mutex_;
    bool initialised_ HX_GUARDED_BY(mutex_) = false;
    // Tells a timer task or a callback whether it still belongs to what started it.
    uint64_t nextToken_ HX_GUARDED_BY(mutex_) = 1;

private:
    struct Entry {
        Periodic message;
        uint64_t token;
    };

    std::optional<wire::Bytes> startPeriodic(wire::ByteView data);
    std::optional<wire::Bytes> stopPeriodics(std::optional<uint8_t> handle);
    void schedulePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due);
    void firePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due);

    std::map<uint8_t, Entry> periodics_ HX_GUARDED_BY(mutex_);
};

template <typename Periodic>
std::optional<wire::Bytes> ModulePort<Periodic>::handle(uint8_t command, wire::ByteView data) {
    namespace mc = wire::modcmd;
    if (command == mc::kInitialize) {
        return initialize(data);
    }
    if (command == mc::kUninitialize) {
        if (!data.empty()) {
            return std::nullopt;
        }
        uninitialize();
        return wire::Bytes{};
    }
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return std::nullopt; // nothing but Initialize before Initialize
        }
    }
    const bool one = data.size() == 1;
    const std::optional<uint8_t> which = one ? std::optional(data[0]) : std::nullopt;
    switch (command) {
    case mc::kWriteMessages:
        return write(data);
    case mc::kStartPeriodic:
        return startPeriodic(data);
    case mc::kStopPeriodic:
        return one ? stopPeriodics(which) : std::nullopt;
    case mc::kStopAllPeriodic:
        return data.empty() ? stopPeriodics(std::nullopt) : std::nullopt;
    case mc::kStartFilter:
        return startFilter(data);
    case mc::kStopFilter:
        return one ? stopFilters(which) : std::nullopt;
    case mc::kStopAllFilters:
        return data.empty() ? stopFilters(std::nullopt) : std::nullopt;
    case mc::kIoControl:
        return ioControl(data);
    default:
        return std::nullopt;
    }
}

template <typename Periodic>
std::optional<wire::Bytes> ModulePort<Periodic>::startPeriodic(wire::ByteView data) {
    auto message = decodePeriodic(data);
    if (!message) {
        return std::nullopt;
    }
    uint8_t handle = 0;
    uint64_t token = 0;
    {
        platform::MutexLock lock(mutex_);
        const auto h = freeHandle(periodics_);
        if (!periodicAllowed(*message) || !h) {
            return std::nullopt;
        }
        handle = *h;
        token = nextToken_++;
        periodics_[handle] = {std::move(*message), token};
    }
    // The first transmission goes out at once, the next ones every interval after it.
    schedulePeriodic(handle, token, Scheduler::Clock::now());
    return wire::Bytes{handle};
}

template <typename Periodic>
std::optional<wire::Bytes> ModulePort<Periodic>::stopPeriodics(std::optional<uint8_t> handle) {
    platform::MutexLock lock(mutex_);
    return eraseHandles(periodics_, handle) ? std::optional(wire::Bytes{}) : std::nullopt;
}

template <typename Periodic>
void ModulePort<Periodic>::schedulePeriodic(uint8_t handle, uint64_t token,
                                            Scheduler::Clock::time_point due) {
    scheduler_.at(due, [weak = weakPort(), handle, token, due] {
        if (auto self = weak.lock()) {
            self->firePeriodic(handle, token, due);
        }
    });
}

template <typename Periodic>
void ModulePort<Periodic>::firePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due) {
    Periodic message;
    auto next = due;
    {
        platform::MutexLock lock(mutex_);
        const auto it = periodics_.find(handle);
        if (it == periodics_.end() || it->second.token != token) {
            return; // stopped (and perhaps its handle reused)
        }
        message = it->second.message;
        const std::chrono::milliseconds interval(message.intervalMs);
        next = due + interval;
        const auto now = Scheduler::Clock::now();
        if (next < now) {
            next = now + interval; // fell behind (a stalled link): skip rather than burst
        }
    }
    sendPeriodic(std::move(message));
    schedulePeriodic(handle, token, next);
}

} // namespace hx::engine
