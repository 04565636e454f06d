#include "can_request.h"

#include <algorithm>

namespace hx::engine {

namespace {

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
// Frame option bits of writes and periodic messages.
constexpr uint8_t kOptExtended = 0x01;
constexpr uint8_t kOptBitRateSwitch = 0x02;
constexpr uint8_t kOptFd = 0x04;
// The single-wire wake-up: bit 1 in writes, bit 3 in periodic messages.
constexpr uint8_t kOptWriteHighVoltage = 0x02;
constexpr uint8_t kOptPeriodicHighVoltage = 0x08;
constexpr uint32_t kMinPeriodMs = 5;
constexpr uint32_t kMaxPeriodMs = 65535;

bool validFdLength(size_t n) {
    constexpr size_t kLengths[] = {12, 16, 20, 24, 32, 48, 64};
    return n <= 8 || std::find(std::begin(kLengths), std::end(kLengths), n) != std::end(kLengths);
}

// [options][identifier 4][payload]; highVoltage: the wake-up option bit of a single-wire module.
std::optional<BusFrame> decodeFrame(CanFamily family, wire::ByteView data, uint8_t highVoltage) {
    if (data.size() < 5) {
        return std::nullopt;
    }
    uint8_t options = data[0];
    bool wakeUp = false;
    if (family == CanFamily::SingleWire && (options & highVoltage) != 0) {
        wakeUp = true;
        options = static_cast<uint8_t>(options & ~highVoltage);
    }
    const uint8_t allowed =
        family == CanFamily::CanFd ? (kOptExtended | kOptBitRateSwitch | kOptFd) : kOptExtended;
    if ((options & ~allowed) != 0 || ((options & kOptBitRateSwitch) != 0 && (options & kOptFd) == 0)) {
        return std::nullopt; // an unknown option, or a bit-rate switch on a classic frame
    }
    BusFrame f;
    f.id = wire::getU32(data, 1);
    f.flags = static_cast<uint8_t>(((options & kOptExtended) != 0 ? BusFrame::kExtended : 0) |
                                   ((options & kOptFd) != 0 ? BusFrame::kFd : 0) |
                                   ((options & kOptBitRateSwitch) != 0 ? BusFrame::kBitRateSwitch : 0) |
                                   (wakeUp ? BusFrame::kHighVoltage : 0));
    if (f.id > (f.extended() ? kMaxExtendedId : kMaxStandardId)) {
        return std::nullopt;
    }
    const auto payload = data.subspan(5);
    const bool fd = (f.flags & BusFrame::kFd) != 0;
    if (payload.size() > (fd ? BusFrame::kMaxData : 8) || (fd && !validFdLength(payload.size()))) {
        return std::nullopt;
    }
    f.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.data.begin());
    return f;
}

} // namespace

bool CanFilter::matches(const BusFrame& frame) const {
    if (frame.extended() != extended || length > 4 + frame.length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = i < 4 ? static_cast<uint8_t>(frame.id >> (8 * (3 - i))) : frame.data[i - 4];
        if ((b & mask[i]) != (pattern[i] & mask[i])) {
            return false;
        }
    }
    return true;
}

std::optional<CanInit> decodeCanInit(CanFamily family, wire::ByteView data) {
    auto init = decodeInitLayout(family, data);
    if (!init) {
        return std::nullopt;
    }
    // Identifier mode: 1 or 3, plus 4 (29-bit), plus 8 (a raw CAN module).
    const uint8_t mode = init->identifierMode;
    if ((mode & 0xF0) != 0 || (mode & 0x08) == 0 || ((mode & 0x03) != 1 && (mode & 0x03) != 3)) {
        return std::nullopt;
    }
    init->identifierMode = static_cast<uint8_t>(mode & 0x07);
    return init;
}

std::optional<CanInit> decodeInitLayout(CanFamily family, wire::ByteView data) {
    if (data.size() != (family == CanFamily::CanFd ? 12u : 8u) || data[0] != 0 || data[1] != 0 ||
        data[2] != 0) {
        return std::nullopt;
    }
    CanInit init{data[3], wire::getU32(data, 4), 0};
    if (init.bitRate == 0) {
        return std::nullopt;
    }
    if (family == CanFamily::CanFd) {
        init.dataRate = wire::getU32(data, 8);
        if (init.dataRate == 0) {
            return std::nullopt;
        }
    }
    return init;
}

std::optional<BusFrame> decodeCanWrite(CanFamily family, wire::ByteView data) {
    // The library clears the no-wait bit before sending: byte 0 is always 0 here.
    if (data.empty() || data[0] != 0) {
        return std::nullopt;
    }
    return decodeFrame(family, data.subspan(1), kOptWriteHighVoltage);
}

std::optional<CanPeriodic> decodeCanPeriodic(CanFamily family, wire::ByteView data) {
    if (data.size() < 5 || data[4] != 0) {
        return std::nullopt;
    }
    CanPeriodic p;
    p.intervalMs = wire::getU32(data, 0);
    if (p.intervalMs < kMinPeriodMs || p.intervalMs > kMaxPeriodMs) {
        return std::nullopt;
    }
    auto frame = decodeFrame(family, data.subspan(5), kOptPeriodicHighVoltage);
    if (!frame) {
        return std::nullopt;
    }
    p.frame = *frame;
    return p;
}

std::optional<CanFilter> decodeCanFilter(CanFamily family, wire::ByteView data) {
    // [kind][29-bit][mask length M][pattern M][mask M]
    if (data.size() < 3) {
        return std::nullopt;
    }
    const uint8_t kind = data[0];
    const uint8_t width = data[1];
    const size_t m = data[2];
    const size_t maxLength = 4 + (family == CanFamily::CanFd ? BusFrame::kMaxData : 8);
    if ((kind != 1 && kind != 2) || width > 1 || m == 0 || m > maxLength || data.size() != 3 + 2 * m) {
        return std::nullopt;
    }
    CanFilter f;
    f.pass = kind == 1;
    f.extended = width == 1;
    f.length = static_cast<uint8_t>(m);
    std::copy_n(data.begin() + 3, m, f.pattern.begin());
    std::copy_n(data.begin() + 3 + static_cast<ptrdiff_t>(m), m, f.mask.begin());
    return f;
}

std::optional<CanIoControl> decodeCanIoControl(CanFamily family, wire::ByteView data) {
    if (data.empty()) {
        return std::nullopt;
    }
    CanIoControl c{data[0], 0};
    const auto value = data.subspan(1);
    const bool fd = family == CanFamily::CanFd;
    switch (c.code) {
    case canio::kDataRate:
    case canio::kDataPhaseRate:
        if (value.size() != 4 || (c.code == canio::kDataPhaseRate && !fd)) {
            return std::nullopt;
        }
        c.value = wire::getU32(value, 0);
        if (c.value == 0) {
            return std::nullopt;
        }
        return c;
    case canio::kLoopback:
        if (value.size() != 1 || value[0] > 1) {
            return std::nullopt;
        }
        c.value = value[0];
        return c;
    case canio::kSwResistorSwitch:
        if (value.size() != 1 || family != CanFamily::SingleWire) {
            return std::nullopt;
        }
        c.value = value[0];
        return c;
    case canio::kBitSamplePoint:
    case canio::kSyncJumpWidth:
    case canio::kParam805E:
    case canio::kParam10003:
        if (value.size() != 1 || (c.code == canio::kParam10003 && family != CanFamily::Can)) {
            return std::nullopt;
        }
        c.value = value[0];
        return c;
    default:
        return std::nullopt;
    }
}

size_t encodeCanRecord(uint8_t* out, const BusFrame& frame, bool echo, uint32_t deviceMicros) {
    uint8_t flags = echo ? static_cast<uint8_t>(canrec::kTransmitDone | canrec::kTxMsgType) : 0;
    if (frame.extended()) {
        flags |= canrec::kExtended;
    }
    if ((frame.flags & BusFrame::kFd) != 0) {
        flags |= canrec::kFd;
    }
    if ((frame.flags & BusFrame::kBitRateSwitch) != 0) {
        flags |= canrec::kBitRateSwitch;
    }
    out[0] = 0;
    out[1] = 0;
    out[2] = flags;
    out[3] = 0; // a raw bus frame
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(deviceMicros >> (8 * (3 - i)));
        out[8 + i] = static_cast<uint8_t>(frame.id >> (8 * (3 - i)));
    }
    std::copy_n(frame.data.begin(), frame.length, out + 12);
    return 12 + frame.length;
}

} // namespace hx::engine
