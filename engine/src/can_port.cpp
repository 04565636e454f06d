#include "can_port.h"

#include "hx/wire/codes.h"

namespace hx::engine {

namespace {
// BUS STATISTICS entry types (each followed by its value, four bytes for these).
constexpr uint8_t kStatBusState = 1; // one byte: 0 error-active
constexpr uint8_t kStatTransmitted = 3;
constexpr uint8_t kStatHeard = 4;
constexpr uint8_t kStatForwarded = 5;
} // namespace

CanPort::CanPort(const ModuleContext& context, CanFamily family, CanBus& bus, uint32_t statisticsMs)
    : ModulePort(context), family_(family), bus_(bus), statisticsPeriod_(statisticsMs) {}

CanPort::~CanPort() {
    close();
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
        clearPeriodics();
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
        clearPeriodics();
        statisticsToken_ = 0;
        detach = attached_;
        attached_ = false;
    }
    if (detach) {
        bus_.detach(*this); // outside the lock: a delivery under way may need it
        bus_.announce(BusEvent::ModuleClosed);
    }
}

std::optional<wire::Bytes> CanPort::write(wire::ByteView data) {
    const auto frame = decodeCanWrite(family_, data);
    if (!frame) {
        return std::nullopt;
    }
    bus_.transmit(*frame, this);
    return wire::Bytes{};
}

std::optional<CanPeriodic> CanPort::decodePeriodic(wire::ByteView data) const {
    return decodeCanPeriodic(family_, data);
}

void CanPort::sendPeriodic(CanPeriodic message) {
    bus_.transmit(message.frame, this);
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

std::optional<wire::Bytes> CanPort::stopFilters(std::optional<uint8_t> handle) {
    platform::MutexLock lock(mutex_);
    return eraseHandles(filters_, handle) ? std::optional(wire::Bytes{}) : std::nullopt;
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

void CanPort::onFrame(const BusFrame& frame) {
    if (classicFrames(family_) && (frame.flags & BusFrame::kFd) != 0) {
        return; // a classic controller cannot take part in a CAN FD frame
    }
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        ++counters_.heard;
        if (!passesFilters(filters_, frame)) {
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
