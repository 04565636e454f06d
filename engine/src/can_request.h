#pragma once
// The request layouts a CAN or CAN FD module decodes (Initialize, Write, Start periodic, Start
// filter, IO control) and the record it sends for a frame. Every decoder refuses what does not
// fit its layout exactly (nullopt): the module then answers with the error reply.
#include <array>
#include <optional>

#include "hx/wire/bytes.h"
#include "sim_bus.h"

namespace hx::engine {

// The module classes on CAN buses: single-wire and fault-tolerant CAN carry classic frames on buses
// of their own.
enum class CanFamily { Can, CanFd, SingleWire, FaultTolerant };
inline bool classicFrames(CanFamily family) {
    return family != CanFamily::CanFd;
}

struct CanInit {
    uint8_t identifierMode = 0; // 1: one width, 3: both; plus 4 for 29-bit
    uint32_t bitRate = 0;       // 0xFFFFFFFF: detect
    uint32_t dataRate = 0;      // CAN FD only
};
inline constexpr uint32_t kDetectBitRate = 0xFFFFFFFF;

struct CanPeriodic {
    uint32_t intervalMs = 0;
    BusFrame frame;
};

struct CanFilter {
    bool pass = true;
    bool extended = false;
    uint8_t length = 0; // bytes of identifier and data the mask covers
    std::array<uint8_t, 4 + BusFrame::kMaxData> pattern{};
    std::array<uint8_t, 4 + BusFrame::kMaxData> mask{};
    bool matches(const BusFrame& frame) const;
};

struct CanIoControl {
    uint8_t code = 0;
    uint32_t value = 0;
};

namespace canio {
inline constexpr uint8_t kDataRate = 1;
inline constexpr uint8_t kLoopback = 2;
inline constexpr uint8_t kBitSamplePoint = 3;
inline constexpr uint8_t kSyncJumpWidth = 4;
inline constexpr uint8_t kDataPhaseRate = 7; // CAN FD
inline constexpr uint8_t kParam805E = 8;
inline constexpr uint8_t kParam10003 = 9; // CAN only
// Single-wire CAN only.
inline constexpr uint8_t kSwResistorSwitch = 6;
} // namespace canio

// Record flags of the CAN family records.
namespace canrec {
inline constexpr uint8_t kTransmitDone = 0x01;
inline constexpr uint8_t kTxMsgType = 0x02;
inline constexpr uint8_t kExtended = 0x04;
inline constexpr uint8_t kBitRateSwitch = 0x08;
inline constexpr uint8_t kFd = 0x10;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxSize = kHeaderSize + 4 + BusFrame::kMaxData;
} // namespace canrec

std::optional<CanInit> decodeCanInit(CanFamily family, wire::ByteView data);
// The Initialize layout of either module class: three zero bytes, the identifier mode (left for
// the caller to check), the bit rate and, on CAN FD, the data-phase rate; neither rate may be 0.
std::optional<CanInit> decodeInitLayout(CanFamily family, wire::ByteView data);
std::optional<BusFrame> decodeCanWrite(CanFamily family, wire::ByteView data);
std::optional<CanPeriodic> decodeCanPeriodic(CanFamily family, wire::ByteView data);
std::optional<CanFilter> decodeCanFilter(CanFamily family, wire::ByteView data);
std::optional<CanIoControl> decodeCanIoControl(CanFamily family, wire::ByteView data);

// Writes the record of a frame into `out` (at least canrec::kMaxSize bytes); returns its size.
size_t encodeCanRecord(uint8_t* out, const BusFrame& frame, bool echo, uint32_t deviceMicros);

} // namespace hx::engine
