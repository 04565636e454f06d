#include "can_port.h"

#include "hx/wire/codes.h"

namespace hx::engine {

namespace {
constexpr uint8_t kFirstHandle = 1;
constexpr uint8_t kLastHandle = 255;

// BUS STATISTICS entry types (each followed by its value, four bytes for these).
constexpr uint8_t kStatBusState = 1; // one byte: 0 error-active
constexpr uint8_t kStatTransmitted = 3;
constexpr uint8_t kStatHeard = 4;
constexpr uint8_t kStatForwarded = 5;
} // namespace

CanPort::CanPort(const ModuleContext& context, CanFamily family, CanBus& bus, uint32_t statisticsMs)
    : sink_(context.sink), scheduler_(context.scheduler), moduleId_(context.moduleId), family_(family),
      bus_(bus), statisticsPeriod_(statisticsMs), epoch_(context.deviceEpoch) {}

CanPort::~CanPort() {
    close();
}

template <typename Map> std::optional<uint8_t> CanPort::freeHandle(const Map& map) {
    for (unsigned h = kFirstHandle; h <= kLastHandle; ++h) {
        if (!map.contains(static_cast<uint8_t>(h))) {
            return static_cast<uint8_t>(h);
        }
    }
    return std::nullopt;
}

std::optional<wire::Bytes> CanPort::handle(uint8_t command, wire::ByteView data) {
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
    switch (command) {
    case mc::kWriteMessages:
        return write(data);
    case mc::kStartPeriodic:
        return startPeriodic(data);
    case mc::kStartFilter:
        return startFilter(data);
    case mc::kIoControl:
        return ioControl(data);
    case mc::kStopPeriodic:
    case mc::kStopFilter: {
        if (data.size() != 1) {
            return std::nullopt;
        }
        platform::MutexLock lock(mutex_);
        const bool erased =
            command == mc::kStopPeriodic ? periodics_.erase(data[0]) > 0 : filters_.erase(data[0]) > 0;
        return erased ? std::optional(wire::Bytes{}) : std::nullopt;
    }
    case mc::kStopAllPeriodic:
    case mc::kStopAllFilters: {
        if (!data.empty()) {
            return std::nullopt;
        }
        platform::MutexLock lock(mutex_);
        if (command == mc::kStopAllPeriodic) {
            periodics_.clear();
        } else {
            filters_.clear();
        }
        return wire::Bytes{};
    }
    default:
        return std::nullopt;
    }
}

std::optional<wire::Bytes> CanPort::initialize(wire::ByteView data) {
    const auto init = decodeCanInit(family_, data);
    if (!init) {
        return std::nullopt;
    }
    wire::Bytes reply;
    uint64_t statistics = 0;
    bool attach = false;
    {
        platform::MutexLock lock(mutex_);
        config_ = *init;
        if (config_.bitRate == kDetectBitRate) {
            // The device listens and reports the rate the bus runs at.
            config_.bitRate = bus_.setup().bitRate;
            wire::putU32(reply, config_.bitRate);
        }
        // A new initialisation starts clean.
        filters_.clear();
        periodics_.clear();
        settings_.clear();
        loopback_ = false;
        counters_ = {};
        reported_ = {};
        initialised_ = true;
        attach = !attached_;
        attached_ = true;
        if (statisticsPeriod_.count() > 0) {
            statistics = statisticsToken_ = nextToken_++;
        }
    }
    if (attach) {
        bus_.attach(*this);
    }
    if (statistics != 0) {
        scheduleStatistics(statistics);
    }
    bus_.announce(BusEvent::ModuleInitialised);
    return reply;
}

void CanPort::uninitialize() {
    bool detach = false;
    {
        platform::MutexLock lock(mutex_);
        initialised_ = false;
        filters_.clear();
        periodics_.clear();
        statisticsToken_ = 0;
        detach = attached_;
        attached_ = false;
    }
    if (detach) {
        bus_.detach(*this); // outside the lock: a delivery under way may need it
        bus_.announce(BusEvent::ModuleClosed);
    }
}

void CanPort::close() {
    uninitialize();
}

std::optional<wire::Bytes> CanPort::write(wire::ByteView data) {
    const auto frame = decodeCanWrite(family_, data);
    if (!frame) {
        return std::nullopt;
    }
    bus_.transmit(*frame, this);
    return wire::Bytes{};
}

std::optional<wire::Bytes> CanPort::startPeriodic(wire::ByteView data) {
    const auto message = decodeCanPeriodic(family_, data);
    if (!message) {
        return std::nullopt;
    }
    uint8_t handle = 0;
    uint64_t token = 0;
    {
        platform::MutexLock lock(mutex_);
        const auto h = freeHandle(periodics_);
        if (!h) {
            return std::nullopt;
        }
        handle = *h;
        token = nextToken_++;
        periodics_[handle] = {*message, token};
    }
    // The first transmission goes out at once, the next ones every interval after it.
    schedulePeriodic(handle, token, Scheduler::Clock::now());
    return wire::Bytes{handle};
}

void CanPort::schedulePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due) {
    scheduler_.at(due, [weak = weak_from_this(), handle, token, due] {
        if (auto self = weak.lock()) {
            self->firePeriodic(handle, token, due);
        }
    });
}

void CanPort::firePeriodic(uint8_t handle, uint64_t token, Scheduler::Clock::time_point due) {
    BusFrame frame;
    auto next = due;
    {
        platform::MutexLock lock(mutex_);
        const auto it = periodics_.find(handle);
        if (it == periodics_.end() || it->second.token != token) {
            return; // stopped (and perhaps its handle reused)
        }
        frame = it->second.message.frame;
        const std::chrono::milliseconds interval(it->second.message.intervalMs);
        next = due + interval;
        const auto now = Scheduler::Clock::now();
        if (next < now) {
            next = now + interval; // fell behind (a stalled link): skip rather than burst
        }
    }
    bus_.transmit(frame, this);
    schedulePeriodic(handle, token, next);
}

std::optional<wire::Bytes> CanPort::startFilter(wire::ByteView data) {
    const auto filter = decodeCanFilter(family_, data);
    if (!filter) {
        return std::nullopt;
    }
    uint8_t handle = 0;
    {
        platform::MutexLock lock(mutex_);
        const auto h = freeHandle(filters_);
        if (!h) {
            return std::nullopt;
        }
        handle = *h;
        filters_[handle] = *filter;
    }
    if (filter->pass) {
        bus_.announce(BusEvent::FilterStarted);
    }
    return wire::Bytes{handle};
}

std::optional<wire::Bytes> CanPort::ioControl(wire::ByteView data) {
    const auto control = decodeCanIoControl(family_, data);
    if (!control) {
        return std::nullopt;
    }
    platform::MutexLock lock(mutex_);
    switch (control->code) {
    case canio::kDataRate:
        config_.bitRate = control->value;
        break;
    case canio::kDataPhaseRate:
        config_.dataRate = control->value;
        break;
    case canio::kLoopback:
        loopback_ = control->value != 0;
        break;
    default:
        break;
    }
    settings_[control->code] = control->value;
    return wire::Bytes{};
}

bool CanPort::passes(const BusFrame& frame) const {
    bool pass = false;
    for (const auto& [handle, filter] : filters_) {
        if (filter.matches(frame)) {
            if (!filter.pass) {
                return false;
            }
            pass = true;
        }
    }
    return pass;
}

void CanPort::onFrame(const BusFrame& frame) {
    if (family_ == CanFamily::Can && (frame.flags & BusFrame::kFd) != 0) {
        return; // a classic controller cannot take part in a CAN FD frame
    }
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        ++counters_.heard;
        if (!passes(frame)) {
            return;
        }
        ++counters_.forwarded;
    }
    forward(frame, false);
}

void CanPort::onSent(const BusFrame& frame) {
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        ++counters_.transmitted;
    }
    forward(frame, true);
}

void CanPort::forward(const BusFrame& frame, bool echo) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(frame.time - epoch_).count();
    uint8_t record[canrec::kMaxSize];
    const size_t size = encodeCanRecord(record, frame, echo, static_cast<uint32_t>(micros));
    sink_.notify(wire::notify::kRxCallBack, moduleId_, wire::ByteView(record, size));
}

void CanPort::onIdle() {
    sink_.flush();
}

void CanPort::scheduleStatistics(uint64_t token) {
    scheduler_.after(statisticsPeriod_, [weak = weak_from_this(), token] {
        if (auto self = weak.lock()) {
            self->reportStatistics(token);
        }
    });
}

void CanPort::reportStatistics(uint64_t token) {
    Counters now;
    {
        platform::MutexLock lock(mutex_);
        if (statisticsToken_ != token) {
            return;
        }
        now = counters_;
        if (now == reported_) {
            now = {}; // nothing flowed: nothing to report
        } else {
            reported_ = now;
        }
    }
    if (now != Counters{}) {
        wire::Bytes data{kStatBusState, 0};
        for (const auto& [type, value] : {std::pair{kStatTransmitted, now.transmitted},
                                          {kStatHeard, now.heard},
                                          {kStatForwarded, now.forwarded}}) {
            data.push_back(type);
            wire::putU32(data, value);
        }
        sink_.notify(wire::notify::kBusStatistics, moduleId_, data);
        sink_.flush();
    }
    scheduleStatistics(token);
}

} // namespace hx::engine
