#include "byte_port.h"

#include "hx/wire/codes.h"

namespace hx::engine {

namespace {
using std::chrono::microseconds;

constexpr uint32_t kMinRate = 5;
constexpr uint32_t kMaxRate = 500000;
constexpr uint32_t kMinIntervalMs = 5;
constexpr uint32_t kMaxIntervalMs = 65535;

std::chrono::nanoseconds halfMillis(uint16_t steps) {
    return microseconds(500) * steps;
}
} // namespace

BytePort::BytePort(const ModuleContext& context, const ByteFamily& family, ByteBus& bus)
    : ModulePort(context), family_(family), bus_(bus) {}

BytePort::~BytePort() {
    close();
}

bool BytePort::initialised() const {
    platform::MutexLock lock(mutex_);
    return initialised_;
}

std::optional<wire::Bytes> BytePort::initialize(wire::ByteView data) {
    const size_t size = family_.init == ByteInitLayout::RateOnly ? 4 : 8;
    if (data.size() != size) {
        return std::nullopt;
    }
    uint8_t flags = 0;
    if (size == 8) {
        if (data[0] != 0 || data[1] != 0 || data[2] != 0) {
            return std::nullopt;
        }
        flags = data[3];
        const uint8_t known = family_.init == ByteInitLayout::KLine   ? 0x03
                              : family_.init == ByteInitLayout::J1708 ? 0x01
                                                                      : 0x00;
        if ((flags & ~known) != 0) {
            return std::nullopt;
        }
    }
    const uint32_t rate = wire::getU32(data, size - 4);
    if (rate < kMinRate || rate > kMaxRate) {
        return std::nullopt;
    }
    bool attach = false;
    {
        platform::MutexLock lock(mutex_);
        // A new initialisation starts from the defaults; the functional lookup table is the
        // device's and stays.
        auto table = std::move(settings_.functionalTable);
        settings_ = Settings{};
        settings_.functionalTable = std::move(table);
        settings_.rate = rate;
        settings_.block.assign(family_.blockDefaults.begin(), family_.blockDefaults.end());
        if (family_.init == ByteInitLayout::KLine) {
            settings_.noChecksum = (flags & 0x02) != 0;
            settings_.klineOnly = (flags & 0x01) != 0;
        } else if (family_.init == ByteInitLayout::J1708) {
            settings_.noChecksum = (flags & 0x01) != 0;
        }
        filters_.clear();
        clearPeriodics();
        initialised_ = true;
        attach = !attached_;
        attached_ = true;
    }
    bus_.setRate(rate);
    if (attach) {
        bus_.attach(*this);
    }
    return wire::Bytes{};
}

void BytePort::uninitialize() {
    bool detach = false;
    {
        platform::MutexLock lock(mutex_);
        initialised_ = false;
        filters_.clear();
        clearPeriodics();
        detach = attached_;
        attached_ = false;
    }
    initChanged_.notify_all(); // an initialisation waiting for the bus gives up
    if (detach) {
        bus_.detach(*this); // outside the lock: a delivery under way may need it
    }
}

std::optional<wire::Bytes> BytePort::write(wire::ByteView data) {
    if (family_.writePrefix) {
        if (data.size() < 2 || (data[0] & ~family_.prefixBits) != 0) {
            return std::nullopt;
        }
        data = data.subspan(1);
    }
    if (data.empty()) {
        return std::nullopt;
    }
    send(data);
    return wire::Bytes{};
}

std::optional<BytePeriodic> BytePort::decodePeriodic(wire::ByteView data) const {
    const size_t prefix = family_.writePrefix ? 1 : 0;
    if (!family_.periodic || data.size() < 4 + prefix + 1) {
        return std::nullopt;
    }
    BytePeriodic p;
    p.intervalMs = wire::getU32(data, 0);
    if (p.intervalMs < kMinIntervalMs || p.intervalMs > kMaxIntervalMs) {
        return std::nullopt;
    }
    if (prefix != 0) {
        p.options = data[4];
        if ((p.options & ~family_.prefixBits) != 0) {
            return std::nullopt;
        }
    }
    p.data.assign(data.begin() + static_cast<std::ptrdiff_t>(4 + prefix), data.end());
    return p;
}

void BytePort::sendPeriodic(BytePeriodic message) {
    send(message.data);
}

void BytePort::send(wire::ByteView bytes) {
    ByteMessage m;
    ByteTiming t;
    {
        platform::MutexLock lock(mutex_);
        m.bytes = withChecksum(checksum(), bytes);
        t = timing(true);
    }
    bus_.transmit(std::move(m), this, t);
}

ByteChecksum BytePort::checksum() const {
    return settings_.noChecksum ? ByteChecksum::None : family_.checksum;
}

ByteTiming BytePort::timing(bool request) const {
    ByteTiming t;
    t.parity = settings_.parity != 0;
    if (family_.pTiming && settings_.block.size() > 2) {
        t.interByte = halfMillis(settings_.block[kline::P4Min]);
        if (request) {
            t.idleBefore = halfMillis(settings_.block[kline::P3Min]);
        }
    }
    if (family_.fastInit && settings_.block.size() == kline::kCount) {
        t.wakeUp = std::chrono::milliseconds(settings_.block[kline::TWup]);
    }
    return t;
}

std::optional<wire::Bytes> BytePort::startFilter(wire::ByteView data) {
    if (data.size() < 2 || (data[0] != 1 && data[0] != 2)) {
        return std::nullopt;
    }
    const size_t maskSize = data[1];
    if (data.size() < 2 + maskSize) {
        return std::nullopt;
    }
    const size_t patternSize = data.size() - 2 - maskSize;
    ByteFilter f;
    f.pass = data[0] == 1;
    f.mask.assign(data.end() - static_cast<std::ptrdiff_t>(maskSize), data.end());
    f.pattern.assign(maskSize, 0);
    std::copy_n(data.begin() + 2, std::min(patternSize, maskSize), f.pattern.begin());
    platform::MutexLock lock(mutex_);
    const auto h = freeHandle(filters_);
    if (!h) {
        return std::nullopt;
    }
    filters_[*h] = std::move(f);
    return wire::Bytes{*h};
}

std::optional<wire::Bytes> BytePort::stopFilters(std::optional<uint8_t> handle) {
    platform::MutexLock lock(mutex_);
    return eraseHandles(filters_, handle) ? std::optional(wire::Bytes{}) : std::nullopt;
}

bool BytePort::accepts(wire::ByteView message) const {
    if (family_.functionalTable) {
        // J1850 header: priority and type, target, source. The Y bit (0x04 of the first byte)
        // marks physical addressing.
        if (message.size() < 3) {
            return false;
        }
        const bool physical = (message[0] & 0x04) != 0;
        const auto& table = settings_.functionalTable;
        if (physical ? message[1] != settings_.nodeAddress
                     : std::find(table.begin(), table.end(), message[1]) == table.end()) {
            return false;
        }
    }
    bool pass = false;
    for (const auto& [handle, filter] : filters_) {
        if (filter.matches(message)) {
            if (!filter.pass) {
                return false;
            }
            pass = true;
        }
    }
    return pass;
}

void BytePort::onMessage(const ByteMessage& m) {
    bool firstByte = false;
    bool indication = false;
    std::optional<wire::Bytes> frame;
    BusClock::time_point firstByteTime{};
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        if (init_) {
            init_->heard.push_back(m);
            initChanged_.notify_all();
            return;
        }
        switch (m.kind) {
        case ByteMessage::Kind::Break:
            indication = family_.breaks;
            break;
        case ByteMessage::Kind::Data: {
            if (m.bytes.empty()) {
                return;
            }
            if (family_.firstByte) {
                // The device reports the first byte as soon as it is in, before the rest.
                firstByte = true;
                const ByteMessage one{ByteMessage::Kind::Data, {m.bytes[0]}, {}};
                const auto whole = byteWireTime(bus_.kind(), settings_.rate, m);
                const auto first = byteWireTime(bus_.kind(), settings_.rate, one);
                firstByteTime = m.time - whole + std::min(first, whole);
            }
            auto bytes = withoutChecksum(checksum(), m.bytes);
            if (bytes && accepts(*bytes)) {
                frame = std::move(bytes);
            }
            break;
        }
        case ByteMessage::Kind::FiveBaudAddress:
        case ByteMessage::Kind::WakeUp:
            return; // another tester initialising
        }
    }
    if (indication) {
        record(byterec::kIndication, m.time, {});
    }
    if (firstByte) {
        record(byterec::kIndication, firstByteTime, {});
    }
    if (frame) {
        record(0, m.time, *frame);
    }
    if (indication || firstByte || frame) {
        sink_.flush();
    }
}

void BytePort::onSent(const ByteMessage& m) {
    bool loopback = false;
    std::optional<wire::Bytes> bytes;
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        if (init_) {
            init_->sentEnd = m.time;
            initChanged_.notify_all();
            return;
        }
        if (m.kind != ByteMessage::Kind::Data) {
            return;
        }
        loopback = settings_.loopback;
        bytes = withoutChecksum(checksum(), m.bytes);
    }
    // Every transmission is confirmed; with loopback on the confirmation is the echo too.
    const uint8_t flags = loopback ? byterec::kTransmitDone | byterec::kTxMsgType : byterec::kTransmitDone;
    record(flags, m.time, bytes ? wire::ByteView(*bytes) : wire::ByteView(m.bytes));
    sink_.flush();
}

uint32_t BytePort::deviceMicros(BusClock::time_point time) const {
    return static_cast<uint32_t>(std::chrono::duration_cast<microseconds>(time - epoch_).count());
}

void BytePort::record(uint8_t flags, BusClock::time_point time, wire::ByteView data) {
    wire::Bytes r{0, flags};
    wire::putU32(r, deviceMicros(time));
    r.insert(r.end(), data.begin(), data.end());
    sink_.notify(wire::notify::kRxCallBack, moduleId_, r);
}

} // namespace hx::engine
