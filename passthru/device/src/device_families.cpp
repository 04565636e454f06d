// The device's protocol tables and the codecs of the module commands and received records.
#include "hx/passthru/device/device_families.h"

#include <algorithm>

#include "hx/wire/codes.h"

namespace hx::passthru::devtab {

namespace {

namespace mt = wire::module;

constexpr DeviceProtocolRow kDeviceProtocols[] = {
    {0x0001, 0x0001, mt::kJ1850Vpw, 0, InitLayout::J1850, "J1850_VPW", 0, 0},
    {0x0002, 0x0002, mt::kJ1850Pwm, 0, InitLayout::J1850, "J1850_PWM", 0, 0},
    {0x0003, 0x0003, mt::kIso9141, 1, InitLayout::KLine, "ISO9141", 0, 0},
    {0x0004, 0x0004, mt::kIso14230, 1, InitLayout::KLine, "ISO14230", 0, 0},
    {0x0005, 0x0005, mt::kCan, 1, InitLayout::Can, "CAN", 0, 0},
    {0x9001, 0x9004, mt::kCan, 2, InitLayout::Can, "CAN", 0, 0},
    {0x0006, 0x0006, mt::kIso15765, 1, InitLayout::Iso15765, "ISO15765", 0, 0},
    {0x9280, 0x9284, mt::kIso15765, 1, InitLayout::Iso15765, "ISO15765", 0, 0},
    {0x0007, 0x0007, mt::kSciAEngine, 0, InitLayout::J1850, "SCI", 7813, 7812},
    {0x0008, 0x0008, mt::kSciATransmission, 0, InitLayout::J1850, "SCI", 7813, 7812},
    {0x0009, 0x0009, mt::kSciBEngine, 0, InitLayout::J1850, "SCI", 7813, 7812},
    {0x000A, 0x000A, mt::kSciBTransmission, 0, InitLayout::J1850, "SCI", 0, 0},
    {0x9300, 0x9300, mt::kSingleWireCan, 1, InitLayout::Can, "CAN", 0, 0},
    {0x9380, 0x9380, mt::kSingleWireIso15765, 1, InitLayout::Iso15765, "ISO15765", 33330, 33333},
    {0x9480, 0x9481, mt::kFaultTolerantCan, 1, InitLayout::Can, "CAN", 0, 0},
    {0x9500, 0x9501, mt::kFaultTolerantIso15765, 1, InitLayout::Iso15765, "ISO15765", 0, 0},
    {0x9580, 0x9581, mt::kGmUart, 1, InitLayout::J1850, "GMUART", 0, 0},
    {0x9600, 0x9600, mt::kUartEchoByte, 0, InitLayout::RateOnly, "UEB", 0, 0},
    {0x9680, 0x9681, mt::kDiagH, 1, InitLayout::KLine, "DIAG_H", 0, 0},
    {0x9700, 0x9704, mt::kJ1939, 1, InitLayout::Iso15765, "J1939", 0, 0},
    {0x9780, 0x9780, mt::kJ1708, 0, InitLayout::J1708, "J1708", 0, 0},
    {0x9880, 0x9883, mt::kCanFd, 1, InitLayout::CanFd, "CAN", 0, 0},
    {0x9900, 0x9903, mt::kIso15765Fd, 1, InitLayout::Iso15765Fd, "ISO15765", 0, 0},
};

// J1962 pin masks (bit n-1 for pin n).
constexpr uint16_t k6_14 = 0x2020, k3_11 = 0x0404, k12_13 = 0x1800, k2_10 = 0x0202, k1_9 = 0x0101;
constexpr uint16_t kPin1 = 0x0001, kPin7 = 0x0040, kPin9 = 0x0100, kPin12 = 0x0800, kPin14 = 0x2000;
constexpr uint16_t kPin15 = 0x4000, k7_15 = 0x4040;

constexpr uint16_t kJ1962PinTable[] = {k3_11, k6_14,  k12_13, k2_10,  k1_9,   kPin1, kPin7,
                                       kPin9, kPin12, kPin14, 0x1004, kPin15, k7_15};
constexpr uint16_t kJ1939ConnectorPinTable[] = {0x000C, 0x0180, 0x0003, 0x0060};

constexpr PinChoices kCanPins = {{{k6_14, 1}, {k3_11, 2}, {k12_13, 3}, {k2_10, 4}, {k1_9, 5}}};
constexpr PinChoices kFaultTolerantPins = {{{k1_9, 1}, {k3_11, 2}}};
constexpr PinChoices kCanFdPins = {{{k6_14, 1}, {k12_13, 2}, {k1_9, 3}}};
constexpr PinChoices kSingleWirePins = {{{kPin1, 1}}};

constexpr PinSelectedRow kPinSelected[] = {
    {ISO9141_PS,
     mt::kIso9141,
     InitLayout::KLine,
     "ISO9141",
     {{{kPin7, 1}, {k7_15, 1}, {kPin12, 2}, {kPin15, 2}}},
     "ISO9141_PS",
     "ISO9141_PS"},
    {ISO14230_PS,
     mt::kIso14230,
     InitLayout::KLine,
     "ISO14230",
     {{{kPin7, 1}, {kPin12, 2}}},
     "ISO14230_PS",
     "ISO14230_PS"},
    {CAN_PS, mt::kCan, InitLayout::Can, "CAN", kCanPins, "CAN_PS", "CAN_PS"},
    {ISO15765_PS, mt::kIso15765, InitLayout::Iso15765, "ISO15765", kCanPins, "ISO15765_PS", "CAN_PS"},
    {SW_ISO15765_PS, mt::kSingleWireIso15765, InitLayout::Iso15765, "ISO15765", kSingleWirePins,
     "ISO15765_PS", "SW_ISO15765_PS"},
    {SW_CAN_PS, mt::kSingleWireCan, InitLayout::Can, "CAN", kSingleWirePins, "SW_CAN_PS", "SW_CAN_PS"},
    {GM_UART_PS,
     mt::kGmUart,
     InitLayout::J1850,
     "GMUART",
     {{{kPin9, 1}, {k1_9, 1}, {kPin1, 2}, {kPin14, 3}}},
     "GM_UART",
     "GM_UART"},
    {UART_ECHO_BYTE_PS,
     mt::kUartEchoByte,
     InitLayout::RateOnly,
     "UEB",
     {{{kPin7, 1}}},
     "UART_ECHO_BYTE_PS",
     "UART_ECHO_BYTE_PS"},
    {HONDA_DIAGH_PS,
     mt::kDiagH,
     InitLayout::KLine,
     "DIAG_H",
     {{{kPin1, 1}, {kPin14, 2}}},
     "HONDA_DIAGH_PS",
     "HONDA_DIAGH_PS"},
    {J1939_PS, mt::kJ1939, InitLayout::Iso15765, "J1939", kCanPins, "J1939_PS", "J1939_PS"},
    {J1708_PS, mt::kJ1708, InitLayout::J1708, "J1708", {}, "J1708_PS", "J1708_PS"},
    {TP2_0_PS, 0, InitLayout::Can, "TP2_0", {}, "TP2_0_PS", "TP2_0_PS"},
    {FT_CAN_PS, mt::kFaultTolerantCan, InitLayout::Can, "CAN", kFaultTolerantPins, "FT_CAN_PS", "FT_CAN_PS"},
    {FT_ISO15765_PS, mt::kFaultTolerantIso15765, InitLayout::Iso15765, "ISO15765", kFaultTolerantPins,
     "FT_ISO15765_PS", "FT_ISO15765_PS"},
    {FD_CAN_PS, mt::kCanFd, InitLayout::CanFd, "CAN", kCanFdPins, "CAN_FD_PS", "CAN_FD_PS"},
    {FD_ISO15765_PS, mt::kIso15765Fd, InitLayout::Iso15765Fd, "ISO15765", kCanFdPins, "ISO15765_FD_PS",
     "ISO15765_FD_PS"},
};

struct FamilyRange {
    uint32_t first;
    uint32_t last;
    Family family;
};
constexpr FamilyRange kFamilyOf[] = {
    {1, 1, Family::J1850Vpw},
    {2, 2, Family::J1850Pwm},
    {3, 3, Family::Iso9141},
    {ISO9141_PS, ISO9141_PS, Family::Iso9141},
    {4, 4, Family::Iso14230},
    {ISO14230_PS, ISO14230_PS, Family::Iso14230},
    {7, 10, Family::Sci},
    {GM_UART_PS, GM_UART_PS, Family::GmUart},
    {0x9580, 0x9581, Family::GmUart},
    {UART_ECHO_BYTE_PS, UART_ECHO_BYTE_PS, Family::UartEchoByte},
    {0x9600, 0x9600, Family::UartEchoByte},
    {HONDA_DIAGH_PS, HONDA_DIAGH_PS, Family::DiagH},
    {0x9680, 0x9681, Family::DiagH},
    {J1708_PS, J1708_PS, Family::J1708},
    {0x9780, 0x9780, Family::J1708},
    {5, 5, Family::Can},
    {CAN_PS, CAN_PS, Family::Can},
    {0x9000, 0x9004, Family::Can},
    {SW_CAN_PS, SW_CAN_PS, Family::SingleWireCan},
    {0x9300, 0x9300, Family::SingleWireCan},
    {FT_CAN_PS, FT_CAN_PS, Family::FaultTolerantCan},
    {0x9480, 0x9481, Family::FaultTolerantCan},
    {FD_CAN_PS, FD_CAN_PS, Family::CanFd},
    {0x9880, 0x9883, Family::CanFd},
    {J1939_PS, J1939_PS, Family::J1939},
    {0x9700, 0x9704, Family::J1939},
    {6, 6, Family::Iso15765},
    {ISO15765_PS, ISO15765_PS, Family::Iso15765},
    {0x9280, 0x9284, Family::Iso15765},
    {SW_ISO15765_PS, SW_ISO15765_PS, Family::SingleWireIso15765},
    {0x9380, 0x9380, Family::SingleWireIso15765},
    {FT_ISO15765_PS, FT_ISO15765_PS, Family::FaultTolerantIso15765},
    {0x9500, 0x9501, Family::FaultTolerantIso15765},
    {FD_ISO15765_PS, FD_ISO15765_PS, Family::Iso15765Fd},
    {0x9900, 0x9903, Family::Iso15765Fd},
};

// Option bits of the prefixes.
constexpr OptionBits kNoOptions = {};
constexpr uint32_t kWaitP3MinOnly = 0x200;
constexpr OptionBits kIso14230Options = {{{kWaitP3MinOnly, 0x01}}};
constexpr OptionBits kSciOptions = {{{0x800000, 0x01}, {0x400000, 0x02}}};
constexpr OptionBits kCanOptions = {{{CAN_29BIT_ID, 0x01}}};
constexpr OptionBits kSwCanWriteOptions = {{{CAN_29BIT_ID, 0x01}, {0x400, 0x02}}};
constexpr OptionBits kSwCanPeriodicOptions = {{{CAN_29BIT_ID, 0x01}, {0x400, 0x08}}};
constexpr OptionBits kCanFdOptions = {{{CAN_29BIT_ID, 0x01}, {CAN_FD_BRS, 0x02}, {CAN_FD_FORMAT, 0x04}}};
constexpr OptionBits kIsoOptions = {
    {{CAN_29BIT_ID, 0x01}, {ISO15765_ADDR_TYPE, 0x02}, {ISO15765_FRAME_PAD, 0x04}}};
constexpr OptionBits kSwIsoOptions = {
    {{CAN_29BIT_ID, 0x01}, {ISO15765_ADDR_TYPE, 0x02}, {ISO15765_FRAME_PAD, 0x04}, {0x400, 0x08}}};
constexpr OptionBits kIsoFdOptions = {{{CAN_29BIT_ID, 0x01},
                                       {ISO15765_ADDR_TYPE, 0x02},
                                       {ISO15765_FRAME_PAD, 0x04},
                                       {CAN_FD_BRS, 0x08},
                                       {CAN_FD_FORMAT, 0x10}}};

// Record flags.
constexpr FlagRule kTxType{.bit = 0x02, .rx = TX_MSG_TYPE};
constexpr FlagRule kWide{.bit = 0x04, .rx = CAN_29BIT_ID, .tx = CAN_29BIT_ID};
constexpr FlagRules kByteFlags = {{kTxType}};
constexpr FlagRules kVpwFlags = {{kTxType, {.bit = 0x04, .rx = 0x04, .noExtra = true}}};
// Bit 2 is the first-byte indication wherever the device reports one: the K-line, GM UART and J1708.
constexpr FlagRules kKLineFlags = {{kTxType, {.bit = 0x04, .rx = START_OF_MESSAGE, .noExtra = true}}};
constexpr FlagRules kCanFlags = {{kTxType, kWide, {.bit = 0x40, .rx = HX_RX_OTHER_CLIENT_ECHO}}};
constexpr FlagRules kSwCanFlags = {{kTxType, kWide}};
constexpr FlagRules kFtCanFlags = {{kTxType, kWide, {.bit = 0x08, .rx = 0x20000}}};
constexpr FlagRules kCanFdFlags = {{kTxType,
                                    kWide,
                                    {.bit = 0x08, .rx = CAN_FD_BRS, .tx = CAN_FD_BRS, .txWhen = 0x02},
                                    {.bit = 0x10, .rx = CAN_FD_FORMAT, .tx = CAN_FD_FORMAT, .txWhen = 0x02},
                                    {.bit = 0x20, .rx = 0x200000}}};
constexpr FlagRules kJ1939Flags = {
    {kTxType, kWide, {.bit = 0x08, .rx = J1939_ADDRESS_CLAIMED}, {.bit = 0x10, .rx = J1939_ADDRESS_LOST}}};
constexpr FlagRule kIsoAddr{.bit = 0x08, .rx = ISO15765_ADDR_TYPE, .tx = ISO15765_ADDR_TYPE};
constexpr FlagRule kIsoPad{.bit = 0x10, .rx = 0x10, .tx = ISO15765_FRAME_PAD, .rxOnlyIfNotTx = true};
constexpr FlagRule kIsoIndication{.bit = 0x20, .rx = TX_MSG_TYPE | TX_INDICATION};
// A first-frame indication carries the address it came from (4 bytes, 5 with extended addressing).
constexpr FlagRule kIsoStart{.bit = 0x40, .rx = START_OF_MESSAGE, .noExtra = true};
constexpr FlagRules kIsoFlags = {{kTxType, kWide, kIsoAddr, kIsoPad, kIsoIndication, kIsoStart}};
constexpr FlagRules kSwIsoFlags = {{kTxType,
                                    kWide,
                                    kIsoAddr,
                                    kIsoPad,
                                    kIsoIndication,
                                    kIsoStart,
                                    {.bit = 0x80, .rx = 0x10000, .tx = 0x400}}};
constexpr FlagRules kFtIsoFlags = {
    {kTxType, kWide, kIsoAddr, kIsoPad, kIsoIndication, kIsoStart, {.bit = 0x80, .rx = 0x20000}}};

using WP = WritePrefix;
using PP = PeriodicPrefix;
using FL = FilterLayout;
using PA = PassAllLayout;
using LL = LoggerLayout;
using RL = RecordLayout;

// clang-format off
constexpr FamilyRow kFamilies[] = {
    {Family::None, "", false, WP::None, kNoOptions, PP::Unsupported, kNoOptions, FL::Bytes, PA::None, LL::None, RL::Byte, false, kByteFlags},
    {Family::J1850Vpw, "J1850VPW", false, WP::Options, kNoOptions, PP::Options, kNoOptions, FL::Bytes, PA::Bytes, LL::None, RL::Byte, false, kVpwFlags},
    {Family::J1850Pwm, "J1850PWM", false, WP::Options, kNoOptions, PP::Options, kNoOptions, FL::Bytes, PA::Bytes, LL::None, RL::Byte, false, kByteFlags},
    {Family::Iso9141, "ISO9141", false, WP::Options, kNoOptions, PP::Options, kNoOptions, FL::Bytes, PA::Bytes, LL::None, RL::Byte, false, kKLineFlags},
    {Family::Iso14230, "ISO14230", false, WP::Options, kIso14230Options, PP::Options, kIso14230Options, FL::Bytes, PA::Bytes, LL::None, RL::Byte, false, kKLineFlags},
    {Family::Sci, "SCI", false, WP::Options, kSciOptions, PP::Options, kSciOptions, FL::Bytes, PA::Bytes, LL::None, RL::Byte, false, kByteFlags},
    {Family::GmUart, "GMUART", false, WP::Options, kNoOptions, PP::Options, kNoOptions, FL::Bytes, PA::None, LL::None, RL::Byte, false, kKLineFlags},
    {Family::UartEchoByte, "UEB", false, WP::None, kNoOptions, PP::Unsupported, kNoOptions, FL::Bytes, PA::None, LL::None, RL::Byte, false, kByteFlags},
    {Family::DiagH, "DIAG_H", false, WP::Options, kNoOptions, PP::Options, kNoOptions, FL::Bytes, PA::None, LL::None, RL::Byte, false, kByteFlags},
    {Family::J1708, "J1708", false, WP::J1708, kNoOptions, PP::Options, kNoOptions, FL::Bytes, PA::None, LL::J1708, RL::Byte, false, kKLineFlags},
    {Family::Can, "CAN", true, WP::WaitOptions, kCanOptions, PP::ZeroOptions, kCanOptions, FL::Can, PA::Can, LL::Can, RL::Can, false, kCanFlags},
    {Family::SingleWireCan, "SW_CAN", true, WP::WaitOptions, kSwCanWriteOptions, PP::ZeroOptions, kSwCanPeriodicOptions, FL::Can, PA::Can, LL::Can, RL::Can, false, kSwCanFlags},
    {Family::FaultTolerantCan, "FT_CAN", true, WP::WaitOptions, kCanOptions, PP::ZeroOptions, kCanOptions, FL::Can, PA::None, LL::Can, RL::Can, false, kFtCanFlags},
    {Family::CanFd, "CAN_FD", true, WP::WaitOptions, kCanFdOptions, PP::ZeroOptions, kCanFdOptions, FL::Can, PA::None, LL::Can, RL::Can, false, kCanFdFlags},
    {Family::J1939, "J1939", true, WP::J1939, kCanOptions, PP::ZeroOptions, kCanOptions, FL::J1939, PA::None, LL::Can, RL::Can, false, kJ1939Flags},
    {Family::Iso15765, "ISO15765", true, WP::Iso15765, kIsoOptions, PP::Iso15765, kIsoOptions, FL::Iso15765, PA::None, LL::Iso15765, RL::Can, true, kIsoFlags},
    {Family::SingleWireIso15765, "SW_ISO15765", true, WP::Iso15765, kSwIsoOptions, PP::Iso15765, kSwIsoOptions, FL::Iso15765, PA::None, LL::Iso15765, RL::Can, true, kSwIsoFlags},
    {Family::FaultTolerantIso15765, "FT_ISO15765", true, WP::Iso15765, kIsoOptions, PP::Iso15765, kIsoOptions, FL::Iso15765, PA::None, LL::Iso15765, RL::Can, true, kFtIsoFlags},
    {Family::Iso15765Fd, "ISO15765_FD", true, WP::Iso15765, kIsoFdOptions, PP::Iso15765, kIsoFdOptions, FL::Iso15765, PA::None, LL::Iso15765, RL::Can, true, kIsoFlags},
};
// clang-format on

// The CAN protocol a raw frame on an ISO 15765 slot reports.
struct RawMapping {
    uint32_t iso;
    uint32_t can;
};
constexpr RawMapping kRawCan[] = {
    {ISO15765, CAN},
    {ISO15765_PS, CAN_PS},
    {0x9280, 0x9000},
    {0x9281, 0x9001},
    {0x9282, 0x9002},
    {0x9283, 0x9003},
    {0x9284, 0x9004},
    {SW_ISO15765_PS, SW_CAN_PS},
    {0x9380, 0x9300},
    {FT_ISO15765_PS, FT_CAN_PS},
    {0x9500, 0x9480},
    {0x9501, 0x9481},
    {FD_ISO15765_PS, FD_CAN_PS},
    {0x9900, 0x9880},
    {0x9901, 0x9881},
    {0x9902, 0x9882},
    {0x9903, 0x9883},
};

// The ProtocolIDs a message may carry to be sent as one raw frame on an ISO 15765 family slot.
bool inRange(uint32_t v, uint32_t first, uint32_t last) {
    return v >= first && v <= last;
}

uint8_t optionsOf(const OptionBits& bits, uint32_t txFlags) {
    uint8_t out = 0;
    for (const auto& b : bits)
        if (b.txFlag != 0 && (txFlags & b.txFlag) != 0)
            out |= b.bit;
    return out;
}

void putMessageData(wire::Bytes& out, const PASSTHRU_MSG& msg) {
    if (msg.DataBuffer != nullptr && msg.DataSize > 0)
        out.insert(out.end(), msg.DataBuffer, msg.DataBuffer + msg.DataSize);
}

uint8_t identifierMode(uint32_t flags) {
    uint8_t mode = (flags & CAN_ID_BOTH) != 0 ? 3 : 1;
    if ((flags & CAN_29BIT_ID) != 0)
        mode += 4;
    return mode;
}

uint8_t filterKind(uint32_t filterType) {
    if (filterType == PASS_FILTER)
        return 1;
    if (filterType == 4)
        return 4;
    return 2;
}

uint8_t byteAt(const PASSTHRU_MSG& msg, size_t i) {
    return (msg.DataBuffer != nullptr && i < msg.DataSize) ? msg.DataBuffer[i] : 0;
}

} // namespace

std::span<const DeviceProtocolRow> deviceProtocolRows() {
    return kDeviceProtocols;
}

const DeviceProtocolRow* findDeviceProtocol(uint32_t protocolId) {
    for (const auto& row : kDeviceProtocols)
        if (inRange(protocolId, row.first, row.last))
            return &row;
    return nullptr;
}

uint8_t resourceOf(const DeviceProtocolRow& row, uint32_t protocolId) {
    return static_cast<uint8_t>(row.firstResource + (protocolId - row.first));
}

const PinSelectedRow* findPinSelected(uint32_t protocolId) {
    for (const auto& row : kPinSelected)
        if (row.protocolId == protocolId)
            return &row;
    return nullptr;
}

bool isPinSelected(uint32_t protocolId) {
    return findPinSelected(protocolId) != nullptr;
}

Family familyOf(uint32_t protocolId) {
    for (const auto& r : kFamilyOf)
        if (inRange(protocolId, r.first, r.last))
            return r.family;
    return Family::None;
}

const FamilyRow& familyRow(Family family) {
    for (const auto& row : kFamilies)
        if (row.family == family)
            return row;
    return kFamilies[0];
}

bool isIso15765Family(Family f) {
    return f == Family::Iso15765 || f == Family::SingleWireIso15765 || f == Family::FaultTolerantIso15765 ||
           f == Family::Iso15765Fd;
}

bool isJ1939Family(Family f) {
    return f == Family::J1939;
}

bool keepsDetectedRate(Family f) {
    return familyRow(f).canType;
}

std::optional<uint8_t> resourceForPins(const PinSelectedRow& row, uint16_t mask) {
    for (const auto& choice : row.pins)
        if (choice.mask != 0 && choice.mask == mask)
            return choice.resource;
    return std::nullopt;
}

uint16_t j1962PinsOf(uint8_t moduleType, uint8_t resource) {
    const PinChoices* choices = nullptr;
    switch (moduleType) {
    case mt::kCan:
    case mt::kIso15765:
    case mt::kJ1939:
        choices = &kCanPins;
        break;
    case mt::kSingleWireCan:
    case mt::kSingleWireIso15765:
        choices = &kSingleWirePins;
        break;
    case mt::kFaultTolerantCan:
    case mt::kFaultTolerantIso15765:
        choices = &kFaultTolerantPins;
        break;
    case mt::kCanFd:
    case mt::kIso15765Fd:
        choices = &kCanFdPins;
        break;
    default:
        return 0;
    }
    for (const auto& c : *choices)
        if (c.mask != 0 && c.resource == resource)
            return c.mask;
    return 0;
}

std::span<const uint16_t> j1962PinTable() {
    return kJ1962PinTable;
}
std::span<const uint16_t> j1939ConnectorPinTable() {
    return kJ1939ConnectorPinTable;
}

uint32_t rawCanProtocolFor(uint32_t iso15765Protocol) {
    for (const auto& m : kRawCan)
        if (m.iso == iso15765Protocol)
            return m.can;
    return iso15765Protocol;
}

bool isRawCanOf(Family family, uint32_t id) {
    switch (family) {
    case Family::Iso15765:
    case Family::SingleWireIso15765:
        return id == CAN || id == CAN_PS || id == SW_CAN_PS || inRange(id, 0x9000, 0x9004) || id == 0x9300;
    case Family::FaultTolerantIso15765:
        return id == FT_CAN_PS || id == 0x9480 || id == 0x9481;
    case Family::Iso15765Fd:
        return id == SW_CAN_PS || id == FD_CAN_PS || id == 0x9300 || inRange(id, 0x9880, 0x9883);
    default:
        return false;
    }
}

wire::Bytes encodeInitialize(InitLayout layout, uint32_t flags, uint32_t baudRate, uint32_t dataPhaseRate) {
    wire::Bytes out;
    if (layout == InitLayout::RateOnly) {
        wire::putU32(out, baudRate);
        return out;
    }
    out = {0, 0, 0, 0};
    switch (layout) {
    case InitLayout::KLine:
        out[3] = static_cast<uint8_t>(((flags & 0x1) != 0 ? 2 : 0) | ((flags & 0x2) != 0 ? 1 : 0));
        break;
    case InitLayout::J1708:
        out[3] = (flags & 0x1) != 0 ? 1 : 0;
        break;
    case InitLayout::Can:
    case InitLayout::CanFd:
        out[3] = static_cast<uint8_t>(identifierMode(flags) + 8);
        break;
    case InitLayout::Iso15765:
    case InitLayout::Iso15765Fd:
        out[3] = identifierMode(flags);
        break;
    default:
        break;
    }
    wire::putU32(out, baudRate);
    if (layout == InitLayout::CanFd || layout == InitLayout::Iso15765Fd)
        wire::putU32(out, dataPhaseRate);
    return out;
}

std::optional<wire::Bytes> encodeWrite(const FamilyRow& row, const PASSTHRU_MSG& msg, bool* noWait) {
    *noWait = false;
    wire::Bytes out;
    const bool callerWaits = (msg.RxStatus & 0x1) == 0;
    switch (row.write) {
    case WritePrefix::None:
        break;
    case WritePrefix::Options:
        out.push_back(optionsOf(row.writeOptions, msg.TxFlags));
        break;
    case WritePrefix::J1708:
        out.push_back(static_cast<uint8_t>((msg.TxFlags >> 16) & 0x0F));
        break;
    case WritePrefix::WaitOptions:
    case WritePrefix::J1939:
        // The no-wait mark (0x80) is taken off before sending: the module never sees it.
        *noWait = !callerWaits && (row.write == WritePrefix::WaitOptions || msg.DataSize <= 13);
        out.push_back(0);
        out.push_back(optionsOf(row.writeOptions, msg.TxFlags));
        break;
    case WritePrefix::Iso15765:
        out.push_back(0);
        out.push_back(optionsOf(row.writeOptions, msg.TxFlags));
        out.push_back(isRawCanOf(row.family, msg.ProtocolID) ? 0 : 1);
        break;
    }
    putMessageData(out, msg);
    return out;
}

std::optional<wire::Bytes> encodePeriodic(const FamilyRow& row, const PASSTHRU_MSG& msg,
                                          uint32_t intervalMs) {
    wire::Bytes out;
    wire::putU32(out, intervalMs);
    switch (row.periodic) {
    case PeriodicPrefix::Unsupported:
        return std::nullopt;
    case PeriodicPrefix::Options:
        out.push_back(optionsOf(row.periodicOptions, msg.TxFlags));
        break;
    case PeriodicPrefix::ZeroOptions:
        out.push_back(0);
        out.push_back(optionsOf(row.periodicOptions, msg.TxFlags));
        break;
    case PeriodicPrefix::Iso15765:
        out.push_back(0);
        out.push_back(optionsOf(row.periodicOptions, msg.TxFlags));
        out.push_back(isRawCanOf(row.family, msg.ProtocolID) ? 0 : 1);
        break;
    }
    putMessageData(out, msg);
    return out;
}

wire::Bytes encodeFilter(const FamilyRow& row, uint32_t filterType, const PASSTHRU_MSG& mask,
                         const PASSTHRU_MSG& pattern, const PASSTHRU_MSG* flowControl) {
    wire::Bytes out;
    const uint8_t wide = (pattern.TxFlags & CAN_29BIT_ID) != 0 ? 1 : 0;
    switch (row.filter) {
    case FilterLayout::Bytes:
        out.push_back(filterKind(filterType));
        out.push_back(static_cast<uint8_t>(mask.DataSize));
        putMessageData(out, pattern);
        putMessageData(out, mask);
        break;
    case FilterLayout::Can:
        out.push_back(filterKind(filterType));
        out.push_back(wide);
        out.push_back(static_cast<uint8_t>(mask.DataSize));
        putMessageData(out, pattern);
        putMessageData(out, mask);
        break;
    case FilterLayout::J1939: {
        out.push_back(filterKind(filterType));
        out.push_back(wide);
        if (mask.DataSize >= 5) {
            // Pattern and mask as long as the mask, one after the other.
            const size_t length = std::min<size_t>(mask.DataSize, 255);
            out.push_back(static_cast<uint8_t>(length));
            for (size_t i = 0; i < length; ++i)
                out.push_back(byteAt(pattern, i));
            for (size_t i = 0; i < length; ++i)
                out.push_back(byteAt(mask, i));
            out[3 + 4] = 0xFF;
            out[3 + length + 4] = 0xFF;
        } else {
            out.push_back(5);
            for (size_t i = 0; i < 5; ++i)
                out.push_back(byteAt(pattern, i));
            for (size_t i = 0; i < 5; ++i)
                out.push_back(byteAt(mask, i));
            out[7] = 0xFF;
            out[12] = 0xFF;
        }
        break;
    }
    case FilterLayout::Iso15765: {
        uint8_t options = wide;
        if ((pattern.TxFlags & ISO15765_ADDR_TYPE) != 0)
            options |= 0x02;
        if (flowControl != nullptr && (flowControl->TxFlags & ISO15765_FRAME_PAD) != 0)
            options |= 0x04;
        out.push_back(static_cast<uint8_t>(filterType));
        out.push_back(0);
        out.push_back(options);
        out.push_back(static_cast<uint8_t>(mask.DataSize));
        putMessageData(out, pattern);
        putMessageData(out, mask);
        if (filterType == FLOW_CONTROL_FILTER && flowControl != nullptr)
            putMessageData(out, *flowControl);
        break;
    }
    }
    return out;
}

std::optional<wire::Bytes> encodePassAll(const FamilyRow& row, uint32_t connectFlags) {
    switch (row.passAll) {
    case PassAllLayout::Bytes:
        return wire::Bytes{1, 1, 0, 0};
    case PassAllLayout::Can:
        return wire::Bytes{1, static_cast<uint8_t>((connectFlags & CAN_29BIT_ID) != 0 ? 1 : 0), 1, 0, 0};
    case PassAllLayout::None:
        break;
    }
    return std::nullopt;
}

wire::Bytes encodeJ1939AddressFilter(uint8_t address) {
    return {PASS_FILTER, 1, 5, 0, 0, 0, 0, address, 0, 0, 0, 0, 0xFF};
}

std::optional<DecodedRecord> decodeRecord(const FamilyRow& row, wire::ByteView record) {
    DecodedRecord out;
    if (row.record == RecordLayout::Can) {
        if (record.size() < 8)
            return std::nullopt;
        out.flags = record[2];
        out.transport = record[3];
        out.timestamp = wire::getU32(record, 4);
        out.data = record.subspan(8);
    } else {
        if (record.size() < 6)
            return std::nullopt;
        out.flags = record[1];
        out.timestamp = wire::getU32(record, 2);
        out.data = record.subspan(6);
    }
    out.transmitDone = (out.flags & 0x01) != 0;
    out.extraDataIndex = static_cast<uint32_t>(out.data.size());
    for (const auto& rule : row.flags) {
        if (rule.bit == 0 || (out.flags & rule.bit) == 0)
            continue;
        const bool transmit = (out.flags & rule.txWhen) != 0;
        if (!rule.rxOnlyIfNotTx || !transmit)
            out.rxStatus |= rule.rx;
        if (transmit)
            out.txFlags |= rule.tx;
        if (rule.noExtra)
            out.extraDataIndex = 0;
    }
    return out;
}

bool splitBatch(wire::ByteView data, std::vector<wire::ByteView>* records) {
    records->clear();
    if (data.size() < 2)
        return false;
    const uint16_t count = wire::getU16(data, 0);
    size_t at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (data.size() - at < 2)
            return false;
        const uint16_t length = wire::getU16(data, at);
        at += 2;
        if (data.size() - at < length)
            return false;
        records->push_back(data.subspan(at, length));
        at += length;
    }
    return at == data.size();
}

} // namespace hx::passthru::devtab
