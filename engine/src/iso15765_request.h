#pragma once
// The request layouts an ISO 15765 or ISO 15765 over CAN FD module decodes (Initialize, Write,
// Start periodic, Start filter, IO control) and the batched records it sends. Every decoder refuses what does
// not fit its layout exactly (nullopt): the module then answers with the error reply.
#include <optional>

#include "can_request.h"
#include "hx/wire/bytes.h"
#include "sim_bus.h"

namespace hx::engine {

using IsoInit = CanInit; // the same fields; the identifier mode never has the raw CAN module's 8

// Option bits of writes and filters.
namespace isoopt {
inline constexpr uint8_t kExtendedId = 0x01;
inline constexpr uint8_t kExtendedAddressing = 0x02;
inline constexpr uint8_t kPadding = 0x04;
inline constexpr uint8_t kBitRateSwitch = 0x08; // writes on the CAN FD module
inline constexpr uint8_t kFdFrames = 0x10;      // writes on the CAN FD module
inline constexpr uint8_t kHighVoltage = 0x08;   // writes on the single-wire module
} // namespace isoopt

struct IsoWrite {
    bool transport = false; // false: one raw CAN frame
    uint8_t options = 0;
    bool highVoltage = false; // single-wire: sent with the wake-up
    uint32_t id = 0;
    std::optional<uint8_t> addressByte;
    wire::Bytes payload; // transport messages
    BusFrame frame;      // raw frames
};

// Start periodic: the interval, then the message laid out as for a write.
struct IsoPeriodic {
    uint32_t intervalMs = 0;
    IsoWrite message;
};

struct IsoFilter {
    uint8_t type = 0; // 1 pass, 2 block (raw frames), 3 flow-control pair
    uint8_t options = 0;
    CanFilter raw;     // types 1 and 2
    uint32_t rxId = 0; // type 3: the remote side's identifier (the pattern) ...
    std::optional<uint8_t> rxAddressByte;
    uint32_t txId = 0; // ... and the identifier this side sends to (the flow-control message)
    std::optional<uint8_t> txAddressByte;
};

struct IsoIoControl {
    uint8_t code = 0;
    uint32_t value = 0;
    std::optional<uint8_t> pair; // the flow-control pair the parameter is for
};

namespace isoio {
inline constexpr uint8_t kDataRate = 1;
inline constexpr uint8_t kLoopback = 2;
inline constexpr uint8_t kBitSamplePoint = 3;
inline constexpr uint8_t kSyncJumpWidth = 4;
inline constexpr uint8_t kBlockSize = 5;
inline constexpr uint8_t kStMin = 6;
inline constexpr uint8_t kBlockSizeTx = 7;
inline constexpr uint8_t kStMinTx = 8;
inline constexpr uint8_t kWaitFrameMax = 9;
inline constexpr uint8_t kMixedFormat = 10;
inline constexpr uint8_t kDataPhaseRate = 13; // CAN FD
inline constexpr uint8_t kParam805E = 14;
inline constexpr uint8_t kFdDataLength = 15;  // CAN FD
inline constexpr uint8_t kPadValue = 17;      // CAN FD
inline constexpr uint32_t kUsePeers = 0xFFFF; // BS_TX / STMIN_TX: no override
} // namespace isoio

// Record flags of the ISO 15765 modules' records.
namespace isorec {
inline constexpr uint8_t kTransmitDone = 0x01;
inline constexpr uint8_t kTxMsgType = 0x02;
inline constexpr uint8_t kExtendedId = 0x04;
inline constexpr uint8_t kExtendedAddressing = 0x08;
inline constexpr uint8_t kPadding = 0x10; // padded (transmit done) or a padding error (received)
inline constexpr uint8_t kTxIndication = 0x20;
inline constexpr uint8_t kFirstFrame = 0x40;
} // namespace isorec

std::optional<IsoInit> decodeIsoInit(CanFamily family, wire::ByteView data);
std::optional<IsoWrite> decodeIsoWrite(CanFamily family, wire::ByteView data);
std::optional<IsoPeriodic> decodeIsoPeriodic(CanFamily family, wire::ByteView data);
std::optional<IsoFilter> decodeIsoFilter(CanFamily family, wire::ByteView data);
std::optional<IsoIoControl> decodeIsoIoControl(CanFamily family, wire::ByteView data);

// Appends one record (its 2-byte length, then the record) to a batch.
// transport: the transport flag; data: identifier bytes, address byte, payload.
void appendIsoRecord(wire::Bytes& batch, uint8_t flags, bool transport, uint32_t deviceMicros, uint32_t id,
                     std::optional<uint8_t> addressByte, wire::ByteView payload);

} // namespace hx::engine
