// SET_CONFIG on the device: the IO-control code and data of each parameter by module family, and
// the block copies that make every block request complete.
#include <algorithm>

#include "hx/passthru/device/device_ioctl_config.h"
#include "hx/wire/codes.h"

namespace hx::passthru::devioctl {

namespace {

// The K-line block order, by parameter id.
constexpr std::array<uint32_t, 12> kKLineOrder = {param::kP1Max, param::kP3Min, param::kP4Min, param::kW0,
                                                  param::kW1,    param::kW2,    param::kW3,    param::kW4,
                                                  param::kW5,    param::kTIdle, param::kTInil, param::kTWup};
// Index of W4 in `kKLineOrder` (P1Max 0, P3Min 1, P4Min 2, W0 3 … W4 7); it must move with W4 if
// that order changes, or the 5 ms adjustment in `kLine` hits another timing.
constexpr size_t kW4Place = 7;
// Position of each SCI timing in `DeviceCopies::sci`, so a change to one T value resends all five
// in this order.
constexpr std::array<uint32_t, 5> kSciOrder = {param::kT1Max, param::kT2Max, param::kT3Max, param::kT4Max,
                                               param::kT5Max};
// Position of each DiagH timing in `DeviceCopies::diagH`; DiagH shares the P1Max/P3Min/P4Min ids
// with the K-line order.
constexpr std::array<uint32_t, 3> kDiagHOrder = {param::kP1Max, param::kP3Min, param::kP4Min};

// Returns the index of `parameter` in `order` by a linear search, or nullopt when the id is not
// listed; for example `param::kW4` in `kKLineOrder` gives 7.
template <size_t N> std::optional<size_t> placeIn(const std::array<uint32_t, N>& order, uint32_t parameter) {
    const auto it = std::find(order.begin(), order.end(), parameter);
    if (it == order.end())
        return std::nullopt;
    return static_cast<size_t>(it - order.begin());
}

// Two bytes: the code, then the value cut to its low 8 bits, so 300 goes out as 44.
wire::Bytes code8(uint8_t c, uint32_t v) {
    return wire::Bytes{c, static_cast<uint8_t>(v)};
}
// The code, then the value cut to 16 bits in the byte order of `wire::putU16`.
wire::Bytes code16(uint8_t c, uint32_t v) {
    wire::Bytes b{c};
    wire::putU16(b, static_cast<uint16_t>(v));
    return b;
}
// The code, then the full 32-bit value as written by `wire::putU32`.
wire::Bytes code32(uint8_t c, uint32_t v) {
    wire::Bytes b{c};
    wire::putU32(b, v);
    return b;
}
// The code followed by each value as 16 bits, so N values give 1 + 2N bytes; the 12-entry K-line
// block is 25 bytes.
template <size_t N> wire::Bytes block(uint8_t c, const std::array<uint16_t, N>& values) {
    wire::Bytes b{c};
    for (const uint16_t v : values)
        wire::putU16(b, v);
    return b;
}
// Appends the flow-control filter byte after the encoded value.
wire::Bytes withFilter(wire::Bytes b, uint8_t filter) {
    b.push_back(filter);
    return b;
}

// The eight families whose parameters first go through `commonCan`; `recordsBaudRate` answers with
// the same set.
bool isCanLike(Family f) {
    switch (f) {
    case Family::Can:
    case Family::FaultTolerantCan:
    case Family::SingleWireCan:
    case Family::CanFd:
    case Family::J1939:
    case Family::Iso15765:
    case Family::SingleWireIso15765:
    case Family::Iso15765Fd:
        return true;
    default:
        return false;
    }
}

// The three ISO 15765 families, which `plan` hands whole to `iso15765` after the common CAN codes.
bool isIso15765(Family f) {
    return f == Family::Iso15765 || f == Family::SingleWireIso15765 || f == Family::Iso15765Fd;
}

// Single-wire rates that are stored, never sent (both single-wire families).
bool storeSingleWireRate(uint32_t parameter, uint32_t value, DeviceCopies& copies) {
    switch (parameter) {
    case param::kSwCanHsDataRate:
    case param::kSwCanHighRate:
        // HS data rate and high rate share one copy; returning true tells `plan` to send nothing.
        copies.swHighRate = value;
        return true;
    case param::kSwCanNormalRate:
        copies.swNormalRate = value;
        return true;
    default:
        return false;
    }
}

// The request of the parameters that all CAN-like families share; nullopt when not one of them.
std::optional<wire::Bytes> commonCan(uint32_t parameter, uint32_t value) {
    // Codes 1 to 4 are tried before any family-specific code, so no CAN-like family can give
    // DataRate, Loopback, BitSamplePoint or SyncJumpWidth another code.
    switch (parameter) {
    case param::kDataRate:
        return code32(1, value);
    case param::kLoopback:
        return code8(2, value);
    case param::kBitSamplePoint:
        return code8(3, value);
    case param::kSyncJumpWidth:
        return code8(4, value);
    default:
        return std::nullopt;
    }
}

std::optional<wire::Bytes> iso15765(const ConfigContext& c, uint32_t parameter, uint32_t value) {
    // The filter byte is appended only to the flow-control parameters (codes 5 to 9 and FD code
    // 17).
    const uint8_t f = c.flowControlFilter;
    switch (parameter) {
    case param::kIso15765Bs:
        return withFilter(code8(5, value), f);
    case param::kIso15765StMin:
        return withFilter(code8(6, value), f);
    case param::kBsTx:
        return withFilter(code16(7, value), f);
    case param::kStMinTx:
        return withFilter(code16(8, value), f);
    case param::kIso15765WftMax:
        return withFilter(code8(9, value), f);
    case param::kCanMixedFormat:
        // While data logging is on, the module gets 2 whatever value the caller set.
        return code8(10, c.dataLogging ? 2 : value);
    case param::kVendor805E:
        return code8(14, value);
    default:
        break;
    }
    // The resistor switch has code 12 only for single-wire ISO 15765; plain single-wire CAN uses
    // code 6 in `plan`.
    if (c.family == Family::SingleWireIso15765 && parameter == param::kSwCanResSwitch)
        return code8(12, value);
    // FD parameters are answered only for `Iso15765Fd`; for the other ISO families they fall
    // through to nullopt.
    if (c.family == Family::Iso15765Fd) {
        switch (parameter) {
        case param::kFd2B:
            return withFilter(code8(17, value), f);
        case param::kFdDataPhaseRate:
            return code32(13, value);
        case param::kFd805D:
            return code8(15, value);
        default:
            break;
        }
    }
    return std::nullopt;
}

// Keeps the K-line block, parity, data bits and five-baud mode in `copies`, so every block request
// carries all current values and not only the one just set.
std::optional<wire::Bytes> kLine(Family family, DeviceCopies& copies, uint32_t parameter, uint32_t value) {
    switch (parameter) {
    case param::kDataRate:
        return code32(1, value);
    case param::kLoopback:
        return code8(4, value);
    // Parity and data bits travel together under code 6, so setting one resends the stored copy of
    // the other.
    case param::kParity:
        copies.parity = value;
        return wire::Bytes{6, static_cast<uint8_t>(copies.parity), static_cast<uint8_t>(copies.dataBits)};
    case param::kDataBits:
        copies.dataBits = value;
        return wire::Bytes{6, static_cast<uint8_t>(copies.parity), static_cast<uint8_t>(copies.dataBits)};
    case param::kFiveBaudMod:
        copies.fiveBaudMode = value;
        return code8(7, value);
    default:
        break;
    }
    // ISO 9141 has W0 and no W5, ISO 14230 the other way round.
    if ((family == Family::Iso9141 && parameter == param::kW5) ||
        (family == Family::Iso14230 && parameter == param::kW0))
        return std::nullopt;
    // Any parameter not in the K-line order gives no request and leaves the copies unchanged.
    const auto place = placeIn(kKLineOrder, parameter);
    if (!place)
        return std::nullopt;
    // The stored copy keeps the value as given; only the copy sent is adjusted, so the caller
    // later reads back what it set.
    copies.kLine[*place] = static_cast<uint16_t>(value);
    auto sent = copies.kLine;
    // The module adds 5 ms to W4 itself once it is above 29.
    if (sent[kW4Place] > 29)
        sent[kW4Place] = static_cast<uint16_t>(sent[kW4Place] - 5);
    // With W4 stored as 35 the block carries 30; with 29 it carries 29 unchanged.
    return block(2, sent);
}

// Writes parameter changes into `d` and `j` and returns the IO-control data to send, or nullopt
// when there is nothing to send: the parameter is not handled by this family, or it was only
// stored.
std::optional<wire::Bytes> plan(const ConfigContext& c, DeviceCopies& d, J1939Block& j, uint32_t parameter,
                                uint32_t value) {
    const Family family = c.family;
    if (isCanLike(family)) {
        if (family == Family::SingleWireCan || family == Family::SingleWireIso15765) {
            if (storeSingleWireRate(parameter, value, d))
                return std::nullopt;
            // DataRate is recorded as the current single-wire rate and still sent by `commonCan`
            // as code 1.
            if (parameter == param::kDataRate)
                d.swCurrentRate = value;
        }
        if (auto common = commonCan(parameter, value))
            return common;
        // ISO 15765 families never reach the family switch below, even for parameters `iso15765`
        // does not know.
        if (isIso15765(family))
            return iso15765(c, parameter, value);
        switch (family) {
        case Family::Can:
        case Family::FaultTolerantCan:
            if (parameter == param::kVendor805E)
                return code8(8, value);
            if (family == Family::Can && parameter == param::kCanVendor10003)
                return code8(9, value);
            return std::nullopt;
        case Family::CanFd:
            if (parameter == param::kFdDataPhaseRate)
                return code32(7, value);
            if (parameter == param::kVendor805E)
                return code8(8, value);
            return std::nullopt;
        case Family::SingleWireCan:
            if (parameter == param::kSwCanResSwitch)
                return code8(6, value);
            // SwCanSpeed resends a stored rate as data rate code 1: 1 picks the high rate, 0 the
            // normal rate, and any other value sends nothing.
            if (parameter == param::kSwCanSpeed && value == 1)
                return code32(1, d.swHighRate);
            if (parameter == param::kSwCanSpeed && value == 0)
                return code32(1, d.swNormalRate);
            return std::nullopt;
        case Family::J1939:
            // The timing slot is the id's offset from `kJ1939T1`, so these ids are taken as
            // consecutive.
            if (parameter >= param::kJ1939T1 && parameter <= param::kJ1939BroadcastMinDelay) {
                j.timing[parameter - param::kJ1939T1] = static_cast<uint16_t>(value);
            } else if (parameter == param::kJ1939Extra) {
                j.extra = static_cast<uint8_t>(value);
            } else if (parameter == param::kVendor805E) {
                return code8(7, value);
            } else {
                return std::nullopt;
            }
            {
                // After any timing or extra change, the whole timing block goes out under code 6
                // with the extra byte at the end.
                auto b = block(6, j.timing);
                b.push_back(j.extra);
                return b;
            }
        default:
            return std::nullopt;
        }
    }
    // Non-CAN families; loopback is code 2 here for VPW, J1708 and PWM, 4 for K-line, and 3 for
    // SCI, DiagH and GM UART.
    switch (family) {
    case Family::J1850Vpw:
    case Family::J1708:
        if (parameter == param::kDataRate)
            return code32(1, value);
        if (parameter == param::kLoopback)
            return code8(2, value);
        return std::nullopt;
    case Family::J1850Pwm:
        if (parameter == param::kDataRate)
            return code32(1, value);
        if (parameter == param::kLoopback)
            return code8(2, value);
        if (parameter == param::kNodeAddress)
            return code8(3, value);
        return std::nullopt;
    case Family::Iso9141:
    case Family::Iso14230:
        return kLine(family, d, parameter, value);
    case Family::Sci:
    case Family::DiagH: {
        if (parameter == param::kDataRate)
            return code32(1, value);
        if (parameter == param::kLoopback)
            return code8(3, value);
        // SCI and DiagH both send their block under code 2, each from its own array and order.
        if (family == Family::Sci) {
            const auto place = placeIn(kSciOrder, parameter);
            if (!place)
                return std::nullopt;
            d.sci[*place] = static_cast<uint16_t>(value);
            return block(2, d.sci);
        }
        const auto place = placeIn(kDiagHOrder, parameter);
        if (!place)
            return std::nullopt;
        d.diagH[*place] = static_cast<uint16_t>(value);
        return block(2, d.diagH);
    }
    case Family::UartEchoByte:
        if (parameter == param::kDataRate)
            return code32(1, value);
        // Echo-byte timings are indexed by offset from `kUebT0Min`, bounded by the size of
        // `d.ueb`; this family has no loopback code.
        if (parameter >= param::kUebT0Min && parameter < param::kUebT0Min + d.ueb.size()) {
            d.ueb[parameter - param::kUebT0Min] = static_cast<uint16_t>(value);
            return block(2, d.ueb);
        }
        return std::nullopt;
    case Family::GmUart:
        if (parameter == param::kDataRate)
            return code32(1, value);
        if (parameter == param::kLoopback)
            return code8(3, value);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

// Maps a module type byte to its family. Fault-tolerant ISO 15765 is handled as plain ISO 15765,
// and all four SCI modules as `Sci`. Unknown types give `None`, which `plan` answers with no
// request.
Family familyOfModule(uint8_t moduleType) {
    namespace m = wire::module;
    switch (moduleType) {
    case m::kIso9141:
        return Family::Iso9141;
    case m::kIso14230:
        return Family::Iso14230;
    case m::kSingleWireCan:
        return Family::SingleWireCan;
    case m::kCan:
        return Family::Can;
    case m::kFaultTolerantCan:
        return Family::FaultTolerantCan;
    case m::kCanFd:
        return Family::CanFd;
    case m::kSingleWireIso15765:
        return Family::SingleWireIso15765;
    case m::kIso15765:
    case m::kFaultTolerantIso15765:
        return Family::Iso15765;
    case m::kIso15765Fd:
        return Family::Iso15765Fd;
    case m::kJ1850Vpw:
        return Family::J1850Vpw;
    case m::kJ1850Pwm:
        return Family::J1850Pwm;
    case m::kSciAEngine:
    case m::kSciBEngine:
    case m::kSciATransmission:
    case m::kSciBTransmission:
        return Family::Sci;
    case m::kJ1939:
        return Family::J1939;
    case m::kUartEchoByte:
        return Family::UartEchoByte;
    case m::kDiagH:
        return Family::DiagH;
    case m::kGmUart:
        return Family::GmUart;
    case m::kJ1708:
        return Family::J1708;
    default:
        return Family::None;
    }
}

bool recordsBaudRate(Family family) {
    return isCanLike(family);
}

// Puts back the default-constructed values only for the copies the family owns. Other families'
// copies, the PWM table and the J1939 block are left as they are.
void resetOnConnect(Family family, DeviceCopies& copies) {
    const DeviceCopies defaults;
    switch (family) {
    case Family::Iso9141:
    case Family::Iso14230:
        copies.kLine = defaults.kLine;
        copies.parity = defaults.parity;
        copies.dataBits = defaults.dataBits;
        copies.fiveBaudMode = defaults.fiveBaudMode;
        break;
    case Family::Sci:
        copies.sci = defaults.sci;
        break;
    case Family::DiagH:
        copies.diagH = defaults.diagH;
        break;
    case Family::UartEchoByte:
        copies.ueb = defaults.ueb;
        break;
    case Family::SingleWireCan:
    case Family::SingleWireIso15765:
        copies.swCurrentRate = defaults.swCurrentRate;
        copies.swHighRate = defaults.swHighRate;
        copies.swNormalRate = defaults.swNormalRate;
        break;
    default:
        break;
    }
}

// The echo-byte module takes its own IO-control command; every other family uses the common module
// command.
ModuleRequest ioControl(Family family, wire::Bytes data) {
    ModuleRequest r;
    r.command = family == Family::UartEchoByte ? wire::uebcmd::kIoControl : wire::modcmd::kIoControl;
    r.data = std::move(data);
    return r;
}

// Works on copies held in the plan, so the caller's inputs stay unchanged. Changes that send
// nothing, such as a stored single-wire rate, reach the caller only through `p.device` and
// `p.j1939`.
ConfigPlan planSetConfig(const ConfigContext& context, const DeviceCopies& device, const J1939Block& j1939,
                         uint32_t parameter, uint32_t value) {
    ConfigPlan p{std::nullopt, device, j1939};
    if (auto data = plan(context, p.device, p.j1939, parameter, value))
        p.request = ioControl(context.family, std::move(*data));
    return p;
}

} // namespace hx::passthru::devioctl
