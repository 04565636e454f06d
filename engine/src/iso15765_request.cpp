#include "iso15765_request.h"

#include <algorithm>
#include <array>

namespace hx::engine {

namespace {

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr size_t kMaxClassicMessage = 4095;
constexpr uint32_t kMinPeriodMs = 5;
constexpr uint32_t kMaxPeriodMs = 65535;
constexpr std::array<uint8_t, 8> kFdLengths{8, 12, 16, 20, 24, 32, 48, 64};

bool validId(uint32_t id, bool extended) {
    return id <= (extended ? kMaxExtendedId : kMaxStandardId);
}

bool validFdLength(size_t n) {
    return n <= 8 || std::find(kFdLengths.begin(), kFdLengths.end(), n) != kFdLengths.end();
}

} // namespace

std::optional<IsoInit> decodeIsoInit(CanFamily family, wire::ByteView data) {
    const auto init = decodeInitLayout(family, data);
    // Identifier mode: 1 or 3, plus 4 (29-bit); never the raw CAN module's 8.
    const uint8_t mode = init ? init->identifierMode : 0;
    if ((mode & ~0x07) != 0 || ((mode & 0x03) != 1 && (mode & 0x03) != 3)) {
        return std::nullopt;
    }
    return init;
}

std::optional<IsoWrite> decodeIsoWrite(CanFamily family, wire::ByteView data) {
    // [0][options][T][identifier 4][address byte when extended addressing][payload]
    if (data.size() < 7 || data[0] != 0 || data[2] > 1) {
        return std::nullopt;
    }
    IsoWrite w;
    w.options = data[1];
    w.transport = data[2] == 1;
    if (family == CanFamily::SingleWire && (w.options & isoopt::kHighVoltage) != 0) {
        w.highVoltage = true;
        w.options = static_cast<uint8_t>(w.options & ~isoopt::kHighVoltage);
    }
    const bool fdModule = family == CanFamily::CanFd;
    const uint8_t allowed =
        static_cast<uint8_t>(isoopt::kExtendedId | isoopt::kExtendedAddressing | isoopt::kPadding |
                             (fdModule ? isoopt::kBitRateSwitch | isoopt::kFdFrames : 0));
    const bool fdFrames = (w.options & isoopt::kFdFrames) != 0;
    if ((w.options & ~allowed) != 0 || ((w.options & isoopt::kBitRateSwitch) != 0 && !fdFrames)) {
        return std::nullopt;
    }
    const bool extended = (w.options & isoopt::kExtendedId) != 0;
    w.id = wire::getU32(data, 3);
    if (!validId(w.id, extended)) {
        return std::nullopt;
    }
    auto rest = data.subspan(7);
    if (!w.transport) {
        // One frame, sent unchanged: an address byte is just its first data byte.
        if (rest.size() > (fdFrames ? BusFrame::kMaxData : 8) || (fdFrames && !validFdLength(rest.size()))) {
            return std::nullopt;
        }
        w.frame.id = w.id;
        w.frame.flags =
            static_cast<uint8_t>((extended ? BusFrame::kExtended : 0) | (fdFrames ? BusFrame::kFd : 0) |
                                 ((w.options & isoopt::kBitRateSwitch) != 0 ? BusFrame::kBitRateSwitch : 0) |
                                 (w.highVoltage ? BusFrame::kHighVoltage : 0));
        w.frame.length = static_cast<uint8_t>(rest.size());
        std::copy(rest.begin(), rest.end(), w.frame.data.begin());
        return w;
    }
    if ((w.options & isoopt::kExtendedAddressing) != 0) {
        if (rest.empty()) {
            return std::nullopt;
        }
        w.addressByte = rest[0];
        rest = rest.subspan(1);
    }
    if (rest.empty() || (!fdFrames && rest.size() > kMaxClassicMessage)) {
        return std::nullopt;
    }
    w.payload.assign(rest.begin(), rest.end());
    return w;
}

std::optional<IsoPeriodic> decodeIsoPeriodic(CanFamily family, wire::ByteView data) {
    // [interval 4][the write's layout]
    if (data.size() < 4) {
        return std::nullopt;
    }
    const uint32_t interval = wire::getU32(data, 0);
    if (interval < kMinPeriodMs || interval > kMaxPeriodMs) {
        return std::nullopt;
    }
    auto message = decodeIsoWrite(family, data.subspan(4));
    if (!message) {
        return std::nullopt;
    }
    return IsoPeriodic{interval, std::move(*message)};
}

std::optional<IsoFilter> decodeIsoFilter(CanFamily family, wire::ByteView data) {
    // [type][0][options][mask length M][pattern M][mask M][flow-control message]
    if (data.size() < 4 || data[1] != 0 || (data[2] & ~0x07) != 0) {
        return std::nullopt;
    }
    IsoFilter f;
    f.type = data[0];
    f.options = data[2];
    const size_t m = data[3];
    if (m == 0 || data.size() < 4 + 2 * m) {
        return std::nullopt;
    }
    const auto pattern = data.subspan(4, m);
    const auto mask = data.subspan(4 + m, m);
    const auto flowControl = data.subspan(4 + 2 * m);
    const bool extended = (f.options & isoopt::kExtendedId) != 0;
    if (f.type == 1 || f.type == 2) {
        if (m > 4 + (family == CanFamily::CanFd ? BusFrame::kMaxData : 8) || !flowControl.empty()) {
            return std::nullopt;
        }
        f.raw.pass = f.type == 1;
        f.raw.extended = extended;
        f.raw.length = static_cast<uint8_t>(m);
        std::copy(pattern.begin(), pattern.end(), f.raw.pattern.begin());
        std::copy(mask.begin(), mask.end(), f.raw.mask.begin());
        return f;
    }
    if (f.type != 3) {
        return std::nullopt;
    }
    const bool addressed = (f.options & isoopt::kExtendedAddressing) != 0;
    const size_t idLength = addressed ? 5 : 4;
    if (m < idLength || flowControl.size() != idLength) {
        return std::nullopt;
    }
    f.rxId = wire::getU32(pattern, 0);
    f.txId = wire::getU32(flowControl, 0);
    if (!validId(f.rxId, extended) || !validId(f.txId, extended)) {
        return std::nullopt;
    }
    if (addressed) {
        f.rxAddressByte = pattern[4];
        f.txAddressByte = flowControl[4];
    }
    return f;
}

std::optional<IsoIoControl> decodeIsoIoControl(CanFamily family, wire::ByteView data) {
    if (data.empty()) {
        return std::nullopt;
    }
    IsoIoControl c;
    c.code = data[0];
    auto value = data.subspan(1);
    const bool fd = family == CanFamily::CanFd;
    size_t width = 1;
    bool perPair = false;
    switch (c.code) {
    case isoio::kDataRate:
        width = 4;
        break;
    case isoio::kDataPhaseRate:
        if (!fd) {
            return std::nullopt;
        }
        width = 4;
        break;
    case isoio::kLoopback:
    case isoio::kBitSamplePoint:
    case isoio::kSyncJumpWidth:
    case isoio::kMixedFormat:
    case isoio::kParam805E:
        break;
    case isoio::kFdDataLength:
        if (!fd) {
            return std::nullopt;
        }
        break;
    case isoio::kBlockSize:
    case isoio::kStMin:
    case isoio::kWaitFrameMax:
        perPair = true;
        break;
    case isoio::kBlockSizeTx:
    case isoio::kStMinTx:
        width = 2;
        perPair = true;
        break;
    case isoio::kPadValue:
        if (!fd) {
            return std::nullopt;
        }
        perPair = true;
        break;
    default:
        return std::nullopt;
    }
    if (value.size() != width + (perPair ? 1 : 0)) {
        return std::nullopt;
    }
    for (size_t i = 0; i < width; ++i) {
        c.value = (c.value << 8) | value[i];
    }
    if (perPair) {
        c.pair = value[width];
    }
    switch (c.code) {
    case isoio::kDataRate:
    case isoio::kDataPhaseRate:
        if (c.value == 0) {
            return std::nullopt;
        }
        break;
    case isoio::kLoopback:
        if (c.value > 1) {
            return std::nullopt;
        }
        break;
    case isoio::kBlockSizeTx:
        if (c.value > 0xFF && c.value != isoio::kUsePeers) {
            return std::nullopt;
        }
        break;
    case isoio::kStMinTx:
        // 0x8000..0x80FF carry an STmin code in the low byte, as 0..0xFF do.
        if (c.value > 0xFF && c.value != isoio::kUsePeers && (c.value & 0xFF00) != 0x8000) {
            return std::nullopt;
        }
        break;
    case isoio::kFdDataLength:
        if (std::find(kFdLengths.begin(), kFdLengths.end(), c.value) == kFdLengths.end()) {
            return std::nullopt;
        }
        break;
    default:
        break;
    }
    return c;
}

void appendIsoRecord(wire::Bytes& batch, uint8_t flags, bool transport, uint32_t deviceMicros, uint32_t id,
                     std::optional<uint8_t> addressByte, wire::ByteView payload) {
    const size_t length = 8 + 4 + (addressByte ? 1 : 0) + payload.size();
    wire::putU16(batch, static_cast<uint16_t>(length));
    batch.push_back(0);
    batch.push_back(0);
    batch.push_back(flags);
    batch.push_back(transport ? 1 : 0);
    wire::putU32(batch, deviceMicros);
    wire::putU32(batch, id);
    if (addressByte) {
        batch.push_back(*addressByte);
    }
    batch.insert(batch.end(), payload.begin(), payload.end());
}

} // namespace hx::engine
